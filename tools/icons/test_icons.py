#!/usr/bin/env python3
"""Checks for the icon decoder (cmake/ico2rgba.py) and the committed icon set.

Run: python3 tools/icons/test_icons.py   (stdlib only; exits non-zero on failure)
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "cmake"))
sys.path.insert(0, HERE)

import ico2rgba  # noqa: E402
import pack_icons  # noqa: E402


def pattern(size):
    """A picture whose every pixel differs, with transparent and translucent parts, so flips and swaps show."""
    out = bytearray()
    for y in range(size):
        for x in range(size):
            a = 0 if (x + y) % 5 == 0 else (255 if x < size // 2 else 40 + y)
            out += bytes([x * 7 & 0xFF, y * 5 & 0xFF, (x * y) & 0xFF, a])
    return bytes(out)


def encode_png(size, rgba, filt):
    rows = b""
    stride = size * 4
    prev = bytes(stride)
    for y in range(size):
        line = rgba[y * stride:(y + 1) * stride]
        if filt == 0:
            enc = line
        elif filt == 1:
            enc = bytes((line[i] - (line[i - 4] if i >= 4 else 0)) & 0xFF for i in range(stride))
        elif filt == 2:
            enc = bytes((line[i] - prev[i]) & 0xFF for i in range(stride))
        else:
            enc = bytes((line[i] - (((line[i - 4] if i >= 4 else 0) + prev[i]) >> 1)) & 0xFF for i in range(stride))
        rows += bytes([filt]) + enc
        prev = line

    def chunk(t, p):
        return struct.pack(">I", len(p)) + t + p + struct.pack(">I", zlib.crc32(t + p))

    return (ico2rgba.PNG_SIGNATURE + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"tIME", bytes(7)) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def ico_of(entries):
    out = bytearray(struct.pack("<HHH", 0, 1, len(entries)))
    offset = 6 + 16 * len(entries)
    for size, data in entries:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in entries:
        out += data
    return bytes(out)


def dib24(size, rgba):
    """A 24-bit DIB: colour bottom-up, transparency only in the AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 24, 0, 0, 0, 0, 0, 0)
    stride = (size * 3 + 3) & ~3
    and_stride = ((size + 31) // 32) * 4
    xor, mask = bytearray(), bytearray()
    for y in range(size - 1, -1, -1):
        row, mrow = bytearray(stride), bytearray(and_stride)
        for x in range(size):
            r, g, b, a = rgba[(y * size + x) * 4:(y * size + x) * 4 + 4]
            row[x * 3:x * 3 + 3] = bytes([b, g, r])
            if a == 0:
                mrow[x >> 3] |= 0x80 >> (x & 7)
        xor += row
        mask += mrow
    return header + bytes(xor) + bytes(mask)


def mask_only(rgba):
    """What a mask-only reader should see: colour kept, alpha 0 or 255."""
    return bytes(b for i in range(0, len(rgba), 4)
                 for b in (rgba[i], rgba[i + 1], rgba[i + 2], 0 if rgba[i + 3] == 0 else 255))


class DecoderTest(unittest.TestCase):
    def test_first_image_decodes_to_rgba_top_down(self):
        want = pattern(32)
        zero_alpha_dib = bytearray(pack_icons.dib_entry(32, want))
        for i in range(40 + 3, 40 + 32 * 32 * 4, 4):
            zero_alpha_dib[i] = 0
        cases = {
            "png, filter none": (encode_png(32, want, 0), want),
            "png, filter sub": (encode_png(32, want, 1), want),
            "png, filter up": (encode_png(32, want, 2), want),
            "png, filter average": (encode_png(32, want, 3), want),
            "dib 32-bit with alpha": (pack_icons.dib_entry(32, want), want),
            "dib 32-bit, alpha left zero": (bytes(zero_alpha_dib), mask_only(want)),
            "dib 24-bit with mask": (dib24(32, want), mask_only(want)),
        }
        other = pack_icons.dib_entry(16, pattern(16))
        for name, (entry, expected) in cases.items():
            with self.subTest(name):
                w, h, rgba = ico2rgba.first_icon_image(ico_of([(32, entry), (16, other)]))
                self.assertEqual((w, h), (32, 32))
                self.assertEqual(len(rgba), 4096)
                self.assertEqual(rgba, expected)

    def test_malformed_files_are_refused(self):
        good = pack_icons.dib_entry(32, pattern(32))
        png = encode_png(32, pattern(32), 0)
        bad_crc = bytearray(png)
        bad_crc[40] ^= 0xFF
        cases = {
            "empty": b"",
            "cursor file": struct.pack("<HHH", 0, 2, 1) + ico_of([(32, good)])[6:],
            "no images": struct.pack("<HHH", 0, 1, 0),
            "entry past end": ico_of([(32, good)])[:-10],
            "dib size differs from directory": ico_of([(32, pack_icons.dib_entry(16, pattern(16)))]),
            "png corrupted": ico_of([(32, bytes(bad_crc))]),
            "png size differs from directory": ico_of([(32, encode_png(16, pattern(16), 0))]),
        }
        for name, data in cases.items():
            with self.subTest(name):
                with self.assertRaises((ico2rgba.IcoError, zlib.error)):
                    ico2rgba.first_icon_image(data)


class CommittedIconsTest(unittest.TestCase):
    def read(self, name):
        with open(os.path.join(ROOT, "icons", name), "rb") as f:
            return f.read()

    def test_ico_holds_six_32_bit_images_in_order_32_first(self):
        ico = self.read("icon.ico")
        _, kind, count = struct.unpack("<HHH", ico[:6])
        self.assertEqual((kind, count), (1, 6))
        sizes = []
        for i in range(count):
            w, h, _, _, planes, bits, _, _ = struct.unpack("<BBBBHHII", ico[6 + 16 * i:22 + 16 * i])
            self.assertEqual(bits, 32)
            sizes.append(w or 256)
        self.assertEqual(sizes, [32, 16, 24, 48, 64, 256])

    def test_window_icon_matches_the_32px_png(self):
        _, _, from_ico = ico2rgba.first_icon_image(self.read("icon.ico"))
        _, _, from_png = ico2rgba.decode_png(self.read("32x32.png"))
        self.assertEqual(from_ico, from_png)
        self.assertTrue(any(from_ico[3::4]), "icon is fully transparent")

    def test_pngs_have_their_sizes_and_no_metadata(self):
        for name, size in pack_icons.PNG_OUTPUTS.items():
            with self.subTest(name):
                data = self.read(name)
                w, h, _ = ico2rgba.decode_png(data)
                self.assertEqual((w, h), (size, size))
                kinds = {t for t, _ in ico2rgba.png_chunks(data)}
                self.assertLessEqual(kinds, pack_icons.KEEP_CHUNKS)

    @unittest.skipUnless(shutil.which("rsvg-convert"), "rsvg-convert (librsvg2-bin) not installed")
    def test_committed_files_are_what_the_script_generates(self):
        # Catches an edited logo.svg whose icon files were not regenerated (and a non-reproducible script).
        with tempfile.TemporaryDirectory() as out:
            subprocess.run(["sh", os.path.join(ROOT, "icons", "generate.sh"), out], check=True)
            for name in sorted(os.listdir(out)):
                with self.subTest(name), open(os.path.join(out, name), "rb") as f:
                    self.assertEqual(f.read(), self.read(name), f"icons/{name} is stale: run icons/generate.sh")


if __name__ == "__main__":
    unittest.main()
