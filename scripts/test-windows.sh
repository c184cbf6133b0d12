#!/usr/bin/env bash
# The Windows leg of scripts/test.sh, runnable on its own: cross-builds the Windows tree
# (cmake --preset windows: mingw-w64, the WebView2 SDK from NuGet, libsodium, Brotli and
# libzip from Debian's sources) and runs its tests under Wine. Ends with a summary line:
# how many test cases ran under Wine, and the build and test times.
set -uo pipefail
cd "$(dirname "$0")/.."
if ! command -v dotnet >/dev/null; then
  echo "windows: the .NET SDK (dotnet) is not on PATH; the Windows build restores the WebView2 SDK from NuGet with it"
  exit 1
fi
start=$SECONDS
if ! { cmake --preset windows >/dev/null && cmake --build --preset windows; }; then
  echo "windows: the cross-build failed"
  exit 1
fi
built=$SECONDS
rm -rf build/windows/gtest-results
ctest --preset windows --output-on-failure
status=$?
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
exit $status
