#!/usr/bin/env bash
# Sets up, builds and runs Corvella desktop. Without a display it runs the shell under
# Xvfb and saves a screenshot to build/release/screenshot.png.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh run
cmake --preset release -DCORVELLA_BUILD_TESTS=OFF >/dev/null
cmake --build --preset release --target corvella-desktop
bin=build/release/corvella-desktop

if [ -n "${DISPLAY:-}" ]; then
  exec "$bin"
fi

# Headless: a private X server and window manager, the shell, and a screenshot.
display=":$(( 90 + RANDOM % 100 ))"
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
sleep 1
export DISPLAY="$display"
(command -v openbox >/dev/null && openbox >/dev/null 2>&1 &) || true
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-launch >/dev/null; then
  eval "$(dbus-launch --sh-syntax)"
fi
"$bin" &
shell=$!
sleep 6
import -window root build/release/screenshot.png && echo "Screenshot of the running shell: build/release/screenshot.png"
echo "Corvella desktop is running on $DISPLAY (pid $shell); press Ctrl+C to stop."
wait $shell
