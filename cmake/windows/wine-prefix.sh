#!/usr/bin/env bash
# Makes the private Wine prefix once: boots it without dialogs (no Mono/Gecko prompts)
# and registers a handler for the test URL scheme, so opener tests never reach Wine's
# "no program is associated" dialog.
set -euo pipefail
prefix="$1"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
[ -f "$prefix/.corvella-ready" ] && exit 0
mkdir -p "$prefix"
exec 9>"$prefix.lock"
flock 9
[ -f "$prefix/.corvella-ready" ] && exit 0
wine=/usr/lib/wine/wine64
"$wine" wineboot -i >/dev/null 2>&1
# The shell targets Windows 10; a new prefix says Windows 7.
"$wine" winecfg -v win10 >/dev/null 2>&1
# corvella-test: URLs go to cmd.exe, which writes the URL it got to C:\corvella-opened.txt
# (the opener test reads it back) and returns at once.
key='HKCR\corvella-test'
"$wine" reg add "$key" /ve /d "URL:Corvella test" /f >/dev/null 2>&1
"$wine" reg add "$key" /v "URL Protocol" /d "" /f >/dev/null 2>&1
"$wine" reg add "$key\\shell\\open\\command" /ve /d 'C:\windows\system32\cmd.exe /c echo %1>C:\corvella-opened.txt' /f >/dev/null 2>&1
/usr/lib/wine/wineserver -w || true
touch "$prefix/.corvella-ready"
