#!/usr/bin/env bash
# Runs a Windows program under wine64 in a private prefix (CTest's cross-compiling
# emulator). The prefix lives in the build tree and is made once, without dialogs.
#   CORVELLA_WINEPREFIX  prefix folder (default: build/windows/wineprefix beside this tree)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export WINEPREFIX="${CORVELLA_WINEPREFIX:-$here/../../build/windows/wineprefix}"
export WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
wine=/usr/lib/wine/wine64
"$here/wine-prefix.sh" "$WINEPREFIX"
exec "$wine" "$@"
