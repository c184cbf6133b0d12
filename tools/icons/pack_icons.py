#!/usr/bin/env python3
"""Pack rendered logo PNGs into the icon set under icons/.

Usage: pack_icons.py RENDER_DIR OUT_DIR

RENDER_DIR holds <size>.png for every size below, rendered from icons/logo.svg by icons/generate.sh.
Output is byte-for-byte reproducible: PNGs keep only their critical chunks (no time, text or
background chunks), and the .ico / .icns containers are written here rather than by tools that
stamp dates or versions into them.
"""

import os
import struct
import sys
import zlib

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake"))
from ico2rgba import IcoError, decode_png, png_chunks  # noqa: E402

# The shell decodes the FIRST image at build time as its 32x32 window icon, so 32 leads.
ICO_SIZES = [32, 16, 24, 48, 64, 256]
# Below this, entries are classic DIBs, which every Windows icon reader understands; 256 is PNG.
ICO_PNG_FROM = 256

# ICNS element types holding PNG data, with their pixel size.
ICNS_TYPES = [
    (b"icp4", 16), (b"ic11", 32), (b"icp5", 32), (b"ic12", 64), (b"ic07", 128),
    (b"ic13", 256), (b"ic08", 256), (b"ic14", 512), (b"ic09", 512), (b"ic10", 1024),
]

PNG_OUTPUTS = {"32x32.png": 32, "128x128.png": 128, "128x128@2x.png": 256}

KEEP_CHUNKS = {b"IHDR", b"PLTE", b"tRNS", b"IDAT", b"IEND"}


def clean_png(data):
    """Drop ancillary chunks so the file carries pixels only."""
    out = bytearray(data[:8])
    for ctype, payload in png_chunks(data):
        if ctype in KEEP_CHUNKS:
            out += struct.pack(">I", len(payload)) + ctype + payload
            out += struct.pack(">I", zlib.crc32(ctype + payload))
    return bytes(out)


def dib_entry(size, rgba):
    """32-bit BGRA DIB, bottom-up, followed by the 1-bit AND mask (set where fully transparent)."""
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    xor = bytearray()
    mask = bytearray()
    and_stride = ((size + 31) // 32) * 4
    for y in range(size - 1, -1, -1):
        row_mask = bytearray(and_stride)
        for x in range(size):
            r, g, b, a = rgba[(y * size + x) * 4:(y * size + x) * 4 + 4]
            xor += bytes([b, g, r, a])
            if a == 0:
                row_mask[x >> 3] |= 0x80 >> (x & 7)
        mask += row_mask
    return header + bytes(xor) + bytes(mask)


def build_ico(pngs):
    entries = []
    for size in ICO_SIZES:
        png = pngs[size]
        if size >= ICO_PNG_FROM:
            entries.append((size, png))
        else:
            w, h, rgba = decode_png(png)
            if (w, h) != (size, size):
                raise IcoError(f"{size}.png is {w}x{h}")
            entries.append((size, dib_entry(size, rgba)))
    out = bytearray(struct.pack("<HHH", 0, 1, len(entries)))
    offset = 6 + 16 * len(entries)
    for size, data in entries:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in entries:
        out += data
    return bytes(out)


def build_icns(pngs):
    body = bytearray()
    for ctype, size in ICNS_TYPES:
        data = pngs[size]
        body += ctype + struct.pack(">I", 8 + len(data)) + data
    return b"icns" + struct.pack(">I", 8 + len(body)) + bytes(body)


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    render_dir, out_dir = argv[1], argv[2]
    sizes = sorted(set(ICO_SIZES) | {s for _, s in ICNS_TYPES} | set(PNG_OUTPUTS.values()))
    pngs = {}
    for size in sizes:
        with open(os.path.join(render_dir, f"{size}.png"), "rb") as f:
            pngs[size] = clean_png(f.read())

    outputs = {name: pngs[size] for name, size in PNG_OUTPUTS.items()}
    outputs["icon.ico"] = build_ico(pngs)
    outputs["icon.icns"] = build_icns(pngs)
    for name, data in outputs.items():
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
