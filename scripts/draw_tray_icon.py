#!/usr/bin/env python3
"""Draws the tray icon: a monochrome "T" in a rounded square, white on
transparent as status-area icons are, edges smoothed by 4x4 supersampling.

Usage: draw_tray_icon.py OUTPUT.png [SIZE]
The committed src/tray/data/tray_icon.png is this script's output at 32."""
import struct
import sys
import zlib

SAMPLES = 4


def coverage(size, x, y):
    """The part (0..1) of pixel (x, y) inside the drawing."""
    inside = 0
    scale = size / 32.0  # the drawing is laid out on a 32-unit grid
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            px = (x + (sx + 0.5) / SAMPLES) / scale
            py = (y + (sy + 0.5) / SAMPLES) / scale
            if in_ring(px, py) or in_letter(px, py):
                inside += 1
    return inside / (SAMPLES * SAMPLES)


def in_rounded_square(px, py, lo, hi, radius):
    if px < lo or px > hi or py < lo or py > hi:
        return False
    dx = max(lo + radius - px, 0.0, px - (hi - radius))
    dy = max(lo + radius - py, 0.0, py - (hi - radius))
    return dx * dx + dy * dy <= radius * radius


def in_ring(px, py):
    # A 2.5-unit border: the outer square less the inner one.
    return in_rounded_square(px, py, 1.5, 30.5, 7.0) and not in_rounded_square(px, py, 4.0, 28.0, 4.5)


def in_letter(px, py):
    bar = 9.0 <= px <= 23.0 and 8.5 <= py <= 12.0
    stem = 14.25 <= px <= 17.75 and 8.5 <= py <= 24.0
    return bar or stem


def png(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    # 8-bit RGBA; every row starts with filter type 0.
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    size = int(sys.argv[2]) if len(sys.argv) == 3 else 32
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            alpha = round(255 * coverage(size, x, y))
            row += bytes((255, 255, 255, alpha))
        rows.append(bytes(row))
    with open(sys.argv[1], "wb") as out:
        out.write(png(size, rows))


if __name__ == "__main__":
    main()
