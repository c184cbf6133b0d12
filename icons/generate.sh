#!/bin/sh
# Regenerates every icon file in this folder (or in OUT_DIR) from logo.svg:
#   icons/generate.sh [OUT_DIR]
# The output is byte-for-byte reproducible for a given rsvg-convert (librsvg2-bin) and python3, so the
# committed files can be checked with  icons/generate.sh && git diff --exit-code icons/
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=${1:-$here}

command -v rsvg-convert >/dev/null || { echo "generate.sh: rsvg-convert missing (apt-get install librsvg2-bin)" >&2; exit 1; }
command -v python3 >/dev/null || { echo "generate.sh: python3 missing" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# Each size is rendered from the vector source rather than scaled from a bitmap, so small sizes stay sharp.
for size in 16 24 32 48 64 128 256 512 1024; do
    rsvg-convert --width "$size" --height "$size" --format png "$here/logo.svg" --output "$work/$size.png"
done

python3 "$root/tools/icons/pack_icons.py" "$work" "$out"
