#!/usr/bin/env bash
# Fetches what the Windows cross-build needs that Debian does not ship for
# mingw-w64, into one folder of the build tree (nothing here is committed):
#   nuget/     NuGet packages (WebView2 SDK) restored by a download-only project
#   src/       Debian source packages (brotli, libsodium, libzip), patched as Debian ships
#              them; cmake/windows/WindowsDeps.cmake builds them with mingw-w64
# Each step runs once; a stamp file marks it done (the sources' stamp names the package
# list, so adding a package fetches again). Usage: prepare-deps.sh OUT_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$(mkdir -p "$1" && cd "$1" && pwd)"

step() { [ -f "$out/.$1.done" ]; }
done_step() { touch "$out/.$1.done"; }

if ! step nuget; then
  echo "-- windows deps: NuGet restore"
  mkdir -p "$out/nuget-project"
  cp "$here/nuget-packages.csproj" "$out/nuget-project/packages.csproj"
  DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 \
    dotnet restore "$out/nuget-project/packages.csproj" --packages "$out/nuget" >"$out/nuget.log" 2>&1 ||
    { cat "$out/nuget.log" >&2; exit 1; }
  done_step nuget
fi

sources=(brotli libsodium libzip)
sources_step="sources-$(IFS=-; echo "${sources[*]}")"
if ! step "$sources_step"; then
  echo "-- windows deps: Debian source packages"
  # A private apt state with deb-src entries, so the machine's apt setup stays as it is.
  apt="$out/apt"
  mkdir -p "$apt/parts" "$apt/lists/partial" "$apt/cache/archives/partial" "$out/src"
  cat >"$apt/parts/debian-src.sources" <<SRC
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  opts=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt/parts"
        -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o "APT::Sandbox::User=root")
  apt-get "${opts[@]}" -qq update
  rm -rf "$out/src"/*
  (cd "$out/src" && apt-get "${opts[@]}" -qq source --download-only "${sources[@]}" >/dev/null)
  for dsc in "$out"/src/*.dsc; do
    name="$(basename "$dsc" .dsc)"; name="${name%%_*}"
    rm -rf "$out/src/$name"
    (cd "$out/src" && dpkg-source --no-check -x "$dsc" "$name" >/dev/null)
  done
  done_step "$sources_step"
fi
