#!/usr/bin/env bash
# Builds the .deb from the release build: build/release/packages/corvella-desktop_<version>_amd64.deb.
# Release options (endpoints, public key...) are the CMake cache options, e.g.
#   CMAKE_ARGS="-DCORVELLA_UPDATER_ENDPOINTS=https://releases.example/latest.json" scripts/package-deb.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh run
# shellcheck disable=SC2086
cmake --preset release ${CMAKE_ARGS:-} >/dev/null
cmake --build --preset release --target corvella-desktop
(cd build/release && cpack -G DEB)
ls build/release/packages/*.deb
