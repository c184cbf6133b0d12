#!/usr/bin/env bash
# Lists the DLLs a Windows executable imports and fails on any that is neither a system
# DLL nor WebView2Loader.dll (shipped beside the executable).
#   check_imports.sh OBJDUMP EXE
set -euo pipefail
objdump="$1" exe="$2"
allowed='^(kernel32|user32|gdi32|shell32|shlwapi|ole32|oleaut32|advapi32|comctl32|comdlg32|uxtheme|dwmapi|shcore|version|winhttp|normaliz|crypt32|bcrypt|ws2_32|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+|webview2loader)\.dll$'
mapfile -t dlls < <("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
[ ${#dlls[@]} -gt 0 ] || { echo "no imports found in $exe" >&2; exit 1; }
bad=0
for d in "${dlls[@]}"; do
  if [[ "${d,,}" =~ $allowed ]]; then echo "ok   $d"; else echo "BAD  $d (not a system DLL)"; bad=1; fi
done
exit $bad
