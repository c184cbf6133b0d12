#!/usr/bin/env python3
"""Decode the first image of a Windows .ico file into raw RGBA.

Usage:
  ico2rgba.py ICO OUT.cpp [SYMBOL]   write a C++ source defining SYMBOL (32x32 RGBA, rows top to bottom)
  ico2rgba.py --raw ICO OUT.rgba     write the raw RGBA bytes instead

The shell's default window icon is the first image of icons/icon.ico, decoded at build time so the
executable needs no image decoder. Entries may be PNG-compressed or classic DIBs (bottom-up BGRA /
BGR rows followed by a 1-bit AND mask). Standard library only: this runs on every build machine.
"""

import struct
import sys
import zlib

ICON_SIZE = 32
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


class IcoError(Exception):
    pass


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def png_chunks(data):
    """Yield (type, payload) for each chunk, checking the CRCs."""
    if not data.startswith(PNG_SIGNATURE):
        raise IcoError("not a PNG stream")
    pos = len(PNG_SIGNATURE)
    while pos < len(data):
        if pos + 8 > len(data):
            raise IcoError("truncated PNG chunk header")
        length, ctype = struct.unpack(">I4s", data[pos:pos + 8])
        end = pos + 8 + length
        if end + 4 > len(data):
            raise IcoError("truncated PNG chunk")
        payload = data[pos + 8:end]
        (crc,) = struct.unpack(">I", data[end:end + 4])
        if zlib.crc32(ctype + payload) != crc:
            raise IcoError("bad CRC in PNG chunk " + ctype.decode("latin-1"))
        yield ctype, payload
        if ctype == b"IEND":
            return
        pos = end + 4
    raise IcoError("PNG stream has no IEND")


def decode_png(data):
    """Decode an 8-bit, non-interlaced PNG of any colour type to (width, height, RGBA bytes)."""
    header = None
    palette = b""
    trns = b""
    idat = []
    for ctype, payload in png_chunks(data):
        if ctype == b"IHDR":
            header = struct.unpack(">IIBBBBB", payload)
        elif ctype == b"PLTE":
            palette = payload
        elif ctype == b"tRNS":
            trns = payload
        elif ctype == b"IDAT":
            idat.append(payload)
    if header is None:
        raise IcoError("PNG has no IHDR")
    width, height, depth, ctype, _, _, interlace = header
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}.get(ctype)
    if channels is None or depth != 8 or interlace != 0:
        raise IcoError(f"unsupported PNG (colour type {ctype}, depth {depth}, interlace {interlace})")

    raw = zlib.decompress(b"".join(idat))
    stride = width * channels
    if len(raw) != height * (stride + 1):
        raise IcoError("PNG pixel data has the wrong length")

    rows = []
    prev = bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind = raw[start]
        line = bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = prev[i]
            upleft = prev[i - channels] if i >= channels else 0
            if kind == 0:
                continue
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + ((left + up) >> 1)) & 0xFF
            elif kind == 4:
                line[i] = (line[i] + _paeth(left, up, upleft)) & 0xFF
            else:
                raise IcoError(f"bad PNG filter type {kind}")
        rows.append(line)
        prev = line

    out = bytearray()
    for line in rows:
        for x in range(width):
            px = line[x * channels:(x + 1) * channels]
            if ctype == 6:
                out += px
            elif ctype == 2:
                opaque = not (len(trns) == 6 and bytes(px) == trns[1::2])
                out += px + bytes([255 if opaque else 0])
            elif ctype == 0:
                opaque = not (len(trns) == 2 and px[0] == trns[1])
                out += bytes([px[0]] * 3 + [255 if opaque else 0])
            elif ctype == 4:
                out += bytes([px[0]] * 3 + [px[1]])
            else:  # palette
                idx = px[0]
                if 3 * idx + 3 > len(palette):
                    raise IcoError("PNG palette index out of range")
                alpha = trns[idx] if idx < len(trns) else 255
                out += palette[3 * idx:3 * idx + 3] + bytes([alpha])
    return width, height, bytes(out)


def decode_dib(data, width, height):
    """Decode a 24- or 32-bit icon DIB (XOR bitmap + AND mask) to RGBA, rows top to bottom."""
    if len(data) < 40:
        raise IcoError("DIB header truncated")
    hsize, w, h2, planes, bpp, compression = struct.unpack("<IiiHHI", data[:20])
    if hsize < 40 or w != width or h2 != 2 * height:
        raise IcoError(f"DIB header does not match the directory ({w}x{h2 // 2} vs {width}x{height})")
    if compression != 0 or bpp not in (24, 32):
        raise IcoError(f"unsupported DIB ({bpp} bits, compression {compression})")

    bpp_bytes = bpp // 8
    xor_stride = (width * bpp_bytes + 3) & ~3
    and_stride = ((width + 31) // 32) * 4
    xor_start = hsize
    and_start = xor_start + xor_stride * height
    if len(data) < and_start + and_stride * height:
        raise IcoError("DIB pixel data truncated")

    pixels = []
    for y in range(height):
        row = height - 1 - y  # DIB rows are stored bottom-up
        xor = data[xor_start + row * xor_stride:]
        mask = data[and_start + row * and_stride:]
        for x in range(width):
            b, g, r = xor[x * bpp_bytes:x * bpp_bytes + 3]
            a = xor[x * bpp_bytes + 3] if bpp == 32 else 255
            masked = (mask[x >> 3] >> (7 - (x & 7))) & 1
            pixels.append([r, g, b, a, masked])

    # A 32-bit image carries its own alpha; old writers leave it all zero and rely on the mask.
    use_mask = bpp == 24 or all(p[3] == 0 for p in pixels)
    out = bytearray()
    for r, g, b, a, masked in pixels:
        if use_mask:
            a = 0 if masked else 255
        out += bytes([r, g, b, a])
    return bytes(out)


def first_icon_image(ico):
    """Return (width, height, RGBA) of the first image in an .ico file."""
    if len(ico) < 6:
        raise IcoError("file too short for an icon directory")
    reserved, kind, count = struct.unpack("<HHH", ico[:6])
    if reserved != 0 or kind != 1 or count == 0:
        raise IcoError("not an icon file")
    if len(ico) < 6 + 16 * count:
        raise IcoError("icon directory truncated")
    w, h, _, _, _, _, size, offset = struct.unpack("<BBBBHHII", ico[6:22])
    width, height = w or 256, h or 256
    if offset + size > len(ico):
        raise IcoError("first icon image lies outside the file")
    data = ico[offset:offset + size]
    if data.startswith(PNG_SIGNATURE):
        pw, ph, rgba = decode_png(data)
        if (pw, ph) != (width, height):
            raise IcoError(f"PNG entry is {pw}x{ph}, directory says {width}x{height}")
        return width, height, rgba
    return width, height, decode_dib(data, width, height)


def cpp_source(rgba, symbol, origin):
    lines = [
        f"// Generated at build time from {origin}; edit the icon, not this file.",
        f"extern const unsigned char {symbol}[{len(rgba)}];",
        f"const unsigned char {symbol}[{len(rgba)}] = {{",
    ]
    for i in range(0, len(rgba), 16):
        lines.append("    " + ", ".join(f"0x{b:02x}" for b in rgba[i:i + 16]) + ",")
    lines.append("};")
    return "\n".join(lines) + "\n"


def main(argv):
    raw = len(argv) > 1 and argv[1] == "--raw"
    args = argv[2:] if raw else argv[1:]
    if len(args) not in (2, 3) or (raw and len(args) != 2):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    ico_path, out_path = args[0], args[1]
    symbol = args[2] if len(args) == 3 else "corvella_default_icon_rgba"
    try:
        with open(ico_path, "rb") as f:
            width, height, rgba = first_icon_image(f.read())
        if (width, height) != (ICON_SIZE, ICON_SIZE):
            raise IcoError(f"first image is {width}x{height}, the window icon must be {ICON_SIZE}x{ICON_SIZE}")
    except (OSError, IcoError, zlib.error) as e:
        print(f"ico2rgba: {ico_path}: {e}", file=sys.stderr)
        return 1
    origin = ico_path.replace("\\", "/").rsplit("/", 2)
    origin = "/".join(origin[-2:])
    with open(out_path, "wb") as f:
        f.write(rgba if raw else cpp_source(rgba, symbol, origin).encode())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
