#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: unit, end-to-end (hermetic, in private
# namespaces) and short fuzzing runs on Linux, then cross-builds the Windows tree
# (mingw-w64) and runs its tests under Wine. CORVELLA_WINDOWS_LEG=0 leaves the Windows
# leg out. Arguments go to the Linux ctest run.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test || exit 1
cmake --preset dev >/dev/null || exit 1
cmake --build --preset dev || exit 1
ctest --preset dev --output-on-failure --timeout 600 "$@"
linux=$?

windows=0
if [ "${CORVELLA_WINDOWS_LEG:-1}" = 0 ]; then
  echo "windows: left out (CORVELLA_WINDOWS_LEG=0)"
else
  scripts/test-windows.sh
  windows=$?
fi
[ $linux -eq 0 ] && [ $windows -eq 0 ]
