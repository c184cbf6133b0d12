#!/usr/bin/env bash
# Builds the Windows installers around a Windows build of the shell:
#   scripts/package-windows.sh APP.exe VERSION OUT_DIR
# writes OUT_DIR/Corvella_<VERSION>_x64-setup.exe (NSIS, the executable inside
# marked "NSS") and OUT_DIR/Corvella_<VERSION>_x64.msi (wixl, marked "MSI").
# Both carry WebView2Loader.dll, which the shell loads from its own folder: the one
# beside APP.exe, or the one WEBVIEW2_LOADER names.
# Needs makensis (nsis), wixl and msibuild (wixl, msitools) and python3.
# NSIS_DEFINES may add makensis options (the tests pass -DTRACE_SHORTCUT).
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 APP.exe VERSION OUT_DIR" >&2; exit 2; }
app=$(realpath "$1"); version=$2; out=$3
here=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$out"; out=$(realpath "$out")
loader=${WEBVIEW2_LOADER:-$(dirname "$app")/WebView2Loader.dll}
[ -f "$loader" ] || { echo "$0: no WebView2Loader.dll at $loader (set WEBVIEW2_LOADER)" >&2; exit 2; }
loader=$(realpath "$loader")
stage=$(mktemp -d); trap 'rm -rf "$stage"' EXIT

# NSIS installer.
cp "$app" "$stage/nsis.exe"
python3 "$here/packaging/bundle_marker.py" "$stage/nsis.exe" NSS
# shellcheck disable=SC2086
makensis -V2 -NOCD ${NSIS_DEFINES:-} -DVERSION="$version" -DAPP_EXE_PATH="$stage/nsis.exe" -DLOADER_DLL_PATH="$loader" \
  -DOUTFILE="$out/Corvella_${version}_x64-setup.exe" "$here/packaging/windows/installer.nsi"

# MSI. wixl takes source files relative to the folder it runs in.
mkdir "$stage/msi"
cp "$app" "$stage/msi/corvella-desktop.exe"
python3 "$here/packaging/bundle_marker.py" "$stage/msi/corvella-desktop.exe" MSI
cp "$here/icons/icon.ico" "$stage/msi/corvella.ico"
cp "$loader" "$stage/msi/WebView2Loader.dll"
(cd "$stage/msi" && wixl -a x64 -D Version="$version" -D AppExe=corvella-desktop.exe -D Icon=corvella.ico -D LoaderDll=WebView2Loader.dll \
   -o "$stage/Corvella.msi" "$here/packaging/windows/corvella.wxs")
# wixl has no ShortcutProperty: the shortcut's application identifier (for toasts)
# goes in as a table of its own.
msibuild "$stage/Corvella.msi" -i "$here/packaging/windows/MsiShortcutProperty.idt"
mv "$stage/Corvella.msi" "$out/Corvella_${version}_x64.msi"
echo "$out/Corvella_${version}_x64-setup.exe"
echo "$out/Corvella_${version}_x64.msi"
