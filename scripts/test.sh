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
start=$SECONDS
if [ "${CORVELLA_WINDOWS_LEG:-1}" = 0 ]; then
  echo "windows: left out (CORVELLA_WINDOWS_LEG=0)"
elif cmake --preset windows >/dev/null && cmake --build --preset windows; then
  built=$SECONDS
  rm -rf build/windows/gtest-results
  ctest --preset windows --output-on-failure
  windows=$?
  python3 - build/windows/gtest-results $((built - start)) $((SECONDS - built)) <<'PY'
import sys, pathlib, xml.etree.ElementTree as ET
folder, build_s, test_s = pathlib.Path(sys.argv[1]), sys.argv[2], sys.argv[3]
programs = ran = skipped = 0
for f in sorted(folder.glob("*.xml")):
    programs += 1
    for case in ET.parse(f).iter("testcase"):
        if case.get("result") == "skipped" or case.find("skipped") is not None:
            skipped += 1
        else:
            ran += 1
print(f"windows: {ran} test cases from {programs} test programs ran under Wine ({skipped} skipped); "
      f"build {build_s} s, tests {test_s} s")
PY
else
  windows=1
  echo "windows: the cross-build failed"
fi
[ $linux -eq 0 ] && [ $windows -eq 0 ]
