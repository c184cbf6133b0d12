#!/usr/bin/env bash
# Builds the Windows installers around a Windows build of the shell:
#   scripts/package-windows.sh APP.exe VERSION OUT_DIR
# writes OUT_DIR/Corvella_<VERSION>_x64-setup.exe (NSIS, the executable inside
# marked "NSS") and OUT_DIR/Corvella_<VERSION>_x64.msi (wixl, marked "MSI").
# Both carry WebView2Loader.dll, which the shell loads from its own folder: the one
# beside APP.exe, or the one WEBVIEW2_LOADER names, and the installers' helper DLL
# (packaging/windows/setup_helper.cpp, built here with mingw-w64), which closes the
# running copy before its files are replaced.
#
# Options from the environment:
#   WEBVIEW2_BOOTSTRAPPER  Microsoft's Evergreen Bootstrapper (MicrosoftEdgeWebview2Setup.exe):
#                          the NSIS installer carries it and runs it when the runtime is
#                          missing; without it, it tells the user where to get the runtime
#   WINDOWS_SIGN_CERT      sign the executables, the helper DLL, the uninstaller and both
#                          installers with Authenticode (see scripts/sign-windows.sh for the
#                          key, password and time-stamp options)
#   NSIS_DEFINES           more makensis options (the tests pass -DTRACE_SHORTCUT)
#   MINGW_CXX              the mingw-w64 C++ compiler (x86_64-w64-mingw32-g++-posix)
# Needs makensis (nsis), wixl and msibuild (wixl, msitools), mingw-w64, python3, and
# osslsigncode when signing.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 APP.exe VERSION OUT_DIR" >&2; exit 2; }
app=$(realpath "$1"); version=$2; out=$3
here=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$out"; out=$(realpath "$out")
loader=${WEBVIEW2_LOADER:-$(dirname "$app")/WebView2Loader.dll}
[ -f "$loader" ] || { echo "$0: no WebView2Loader.dll at $loader (set WEBVIEW2_LOADER)" >&2; exit 2; }
loader=$(realpath "$loader")
nsis_defines=()
if [ -n "${WEBVIEW2_BOOTSTRAPPER:-}" ]; then
  [ -f "$WEBVIEW2_BOOTSTRAPPER" ] || { echo "$0: no bootstrapper at $WEBVIEW2_BOOTSTRAPPER" >&2; exit 2; }
  nsis_defines+=(-DWEBVIEW2_BOOTSTRAPPER="$(realpath "$WEBVIEW2_BOOTSTRAPPER")")
fi
sign() { :; }
if [ -n "${WINDOWS_SIGN_CERT:-}" ]; then
  sign() { "$here/scripts/sign-windows.sh" "$@"; }
  nsis_defines+=(-DSIGN_COMMAND="$here/scripts/sign-windows.sh")
fi
stage=$(mktemp -d); trap 'rm -rf "$stage"' EXIT

# The installers' helper DLL: plain Win32 and msi.dll, nothing else to ship beside it (the
# shell's handle owners are header-only).
"${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}" -std=c++20 -O2 -Wall -Wextra -shared -static -s -I "$here/src" \
  -o "$stage/corvella-setup.dll" "$here/packaging/windows/setup_helper.cpp" -lmsi -lshell32 -lole32 -luuid
sign "$stage/corvella-setup.dll"

# NSIS installer. The marker is written before signing: the signature covers it.
cp "$app" "$stage/nsis.exe"
python3 "$here/packaging/bundle_marker.py" "$stage/nsis.exe" NSS
sign "$stage/nsis.exe"
# shellcheck disable=SC2086
makensis -V2 -NOCD ${NSIS_DEFINES:-} "${nsis_defines[@]}" -DVERSION="$version" -DAPP_EXE_PATH="$stage/nsis.exe" \
  -DLOADER_DLL_PATH="$loader" -DSETUP_HELPER_PATH="$stage/corvella-setup.dll" \
  -DOUTFILE="$out/Corvella_${version}_x64-setup.exe" "$here/packaging/windows/installer.nsi"

# MSI. wixl takes source files relative to the folder it runs in.
mkdir "$stage/msi"
cp "$app" "$stage/msi/corvella-desktop.exe"
python3 "$here/packaging/bundle_marker.py" "$stage/msi/corvella-desktop.exe" MSI
sign "$stage/msi/corvella-desktop.exe"
cp "$here/icons/icon.ico" "$stage/msi/corvella.ico"
cp "$loader" "$stage/msi/WebView2Loader.dll"
cp "$stage/corvella-setup.dll" "$stage/msi/corvella-setup.dll"
(cd "$stage/msi" && wixl -a x64 -D Version="$version" -D AppExe=corvella-desktop.exe -D Icon=corvella.ico \
   -D LoaderDll=WebView2Loader.dll -D SetupHelper=corvella-setup.dll \
   -o "$stage/Corvella.msi" "$here/packaging/windows/corvella.wxs")
# wixl has no ShortcutProperty: the shortcut's application identifier (for toasts)
# goes in as a table of its own.
msibuild "$stage/Corvella.msi" -i "$here/packaging/windows/MsiShortcutProperty.idt"
sign "$stage/Corvella.msi"
mv "$stage/Corvella.msi" "$out/Corvella_${version}_x64.msi"
echo "$out/Corvella_${version}_x64-setup.exe"
echo "$out/Corvella_${version}_x64.msi"
