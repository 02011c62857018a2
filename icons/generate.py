#!/usr/bin/env python3
"""Draws the application icon and writes every icon file the program and its installers use.

A square of the accent colour #3f74ff with a white "Z" in the middle. Standard library only:
PNG is written with zlib, and the .ico and .icns files are plain containers of those PNGs.
Run it from anywhere; the files land beside this script.
"""

import os
import struct
import zlib

ACCENT = (0x3F, 0x74, 0xFF)
WHITE = (0xFF, 0xFF, 0xFF)
SUPERSAMPLE = 4


def inside_glyph(x, y):
    """True when the point (in units of the icon's side, 0..1) lies on the "Z"."""
    left, right, top, bottom, bar = 0.25, 0.75, 0.25, 0.75, 0.125
    if not (left <= x < right and top <= y < bottom):
        return False
    if y < top + bar or y >= bottom - bar:
        return True
    # The diagonal joins the top bar's right end to the bottom bar's left end.
    t = (y - (top + bar)) / ((bottom - bar) - (top + bar))
    centre = right - bar * 0.5 - t * ((right - left) - bar)
    return abs(x - centre) <= bar * 0.7


def draw(size):
    """Rows of RGBA pixels. The 32-pixel icon is drawn without smoothing so its edges stay crisp."""
    samples = 1 if size <= 32 else SUPERSAMPLE
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            hits = 0
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) / size
                    y = (py + (sy + 0.5) / samples) / size
                    hits += inside_glyph(x, y)
            cover = hits / (samples * samples)
            row += bytes(round(a + (b - a) * cover) for a, b in zip(ACCENT, WHITE)) + b"\xff"
        rows.append(bytes(row))
    return rows


def png(size):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\x00" + row for row in draw(size))  # filter type 0 on every row
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", header)
        + chunk(b"IDAT", zlib.compress(raw, 9))
        + chunk(b"IEND", b"")
    )


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        side = 0 if size >= 256 else size  # 0 means 256 in an icon directory
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def icns(entries):
    body = b"".join(kind + struct.pack(">I", 8 + len(data)) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    sizes = {size: png(size) for size in (16, 32, 48, 128, 256)}
    files = {
        "32x32.png": sizes[32],
        "128x128.png": sizes[128],
        "128x128@2x.png": sizes[256],
        "icon.ico": ico([(s, sizes[s]) for s in (16, 32, 48, 256)]),
        "icon.icns": icns([(b"icp5", sizes[32]), (b"ic07", sizes[128]), (b"ic08", sizes[256])]),
    }
    for name, data in files.items():
        with open(os.path.join(here, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
