#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: unit, end-to-end (hermetic, in private
# namespaces) and short fuzzing runs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
cmake --preset dev >/dev/null
cmake --build --preset dev
ctest --preset dev --output-on-failure --timeout 600 "$@"
