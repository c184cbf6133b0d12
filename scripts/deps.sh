#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages the shell and its tests need. Idempotent: only
# missing packages are installed. Usage: scripts/deps.sh [run|test]
set -euo pipefail

BUILD=(build-essential cmake ninja-build pkg-config python3
       libwebkit2gtk-4.1-dev libgtk-3-dev libdbusmenu-glib-dev libnotify-dev
       libsodium-dev libcurl4-openssl-dev nlohmann-json3-dev libzip-dev
       libbrotli-dev brotli libicu-dev libfmt-dev libenchant-2-dev libx11-dev libegl-dev)
RUN=(xvfb xauth imagemagick dbus-x11 openbox)
TEST=(googletest libgtest-dev libgmock-dev libbenchmark-dev
      xvfb xauth xdotool x11-utils dbus dbus-x11 openbox imagemagick minisign
      iproute2 openssl ca-certificates util-linux curl procps time
      python3-gi python3-dbus gir1.2-glib-2.0 gir1.2-atspi-2.0 at-spi2-core
      librsvg2-bin clang-19 libclang-rt-19-dev clang-tidy-19 clang-format-19
      lintian desktop-file-utils appstream binutils file
      nsis wixl msitools osslsigncode g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
      binutils-mingw-w64-x86-64 libz-mingw-w64-dev wine64 dpkg-dev debian-archive-keyring nodejs
      weston libweston-10-dev hunspell-en-us python3-xlib)

want=("${BUILD[@]}")
case "${1:-test}" in
  run) want+=("${RUN[@]}") ;;
  test) want+=("${TEST[@]}") ;;
esac

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
