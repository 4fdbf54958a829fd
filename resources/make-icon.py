#!/usr/bin/env python3
"""Draws the 32 x 32 program icon: a map sheet with its graticule, a pin that
has moved north-east from its old place (the ring) along a yellow arrow, the
scene of orvella.svg drawn pixel by pixel for the small size.

Writes orvella.png in the 16 colours of the classic VGA palette (4-bit
indexed, one palette entry transparent). The larger icons are rendered from
orvella.svg when the program is built. Needs only the Python standard library:
    python3 resources/make-icon.py
"""
import math
import pathlib
import struct
import zlib

PALETTE = [  # the 16 VGA colours
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255),
    (255, 255, 255)]
BLACK, MAROON, GREEN, OLIVE, NAVY, CLEAR, TEAL, SILVER, GREY, RED, LIME, YELLOW, BLUE, FUCHSIA, AQUA, WHITE = range(16)
SIZE = 32


def draw():
    px = [[CLEAR] * SIZE for _ in range(SIZE)]

    def put(x, y, c):
        if 0 <= x < SIZE and 0 <= y < SIZE:
            px[y][x] = c

    # The map sheet: sea on the left, land on the right of a wavy coast.
    left, top, right, bottom = 1, 9, 30, 30
    for y in range(top, bottom + 1):
        coast = 11 + round(2.5 * math.sin(y / 2.6))
        for x in range(left, right + 1):
            put(x, y, AQUA if x < coast else GREEN if x == coast else LIME)
    for g in range(left + 6, right, 7):  # graticule
        for t in range(top, bottom + 1):
            put(g, t, SILVER if px[t][g] == AQUA else TEAL)
    for g in range(top + 5, bottom, 7):
        for t in range(left, right + 1):
            put(t, g, SILVER if px[g][t] == AQUA else TEAL)
    for x in range(left, right + 1):
        put(x, top, NAVY)
        put(x, bottom, NAVY)
    for y in range(top, bottom + 1):
        put(left, y, NAVY)
        put(right, y, NAVY)

    # The old place: a grey ring.
    ox, oy = 9, 24
    for y in range(oy - 3, oy + 4):
        for x in range(ox - 3, ox + 4):
            d = math.hypot(x - ox, y - oy)
            if 1.8 <= d <= 3.2:
                put(x, y, BLACK if d > 2.5 else WHITE)

    # The shift: a yellow arrow from the old place towards the pin's tip.
    for i in range(3, 9):
        put(ox + i, oy - i, YELLOW)
        put(ox + i + 1, oy - i, YELLOW)
        put(ox + i + 1, oy - i + 1, OLIVE)
    tx, ty = ox + 9, oy - 9
    for dx, dy in ((0, 0), (-1, 0), (-2, 0), (-3, 0), (0, 1), (0, 2), (0, 3), (-1, 1), (-2, 1), (-1, 2)):
        put(tx + dx, ty + dy, YELLOW)

    # The pin: a red head with a white gleam, and a black point.
    cx, cy, r = 23, 6, 5.2
    for y in range(SIZE):
        for x in range(SIZE):
            d = math.hypot(x - cx, y - cy)
            if d <= r - 0.9:
                put(x, y, RED)
            elif d <= r:
                put(x, y, MAROON)
    for x, y in ((21, 4), (22, 4), (21, 5)):
        put(x, y, WHITE)
    for y in range(cy + 5, cy + 11):
        half = (cy + 10 - y) // 2
        for x in range(cx - half, cx + half + 1):
            put(x, y, MAROON if x != cx - half and x != cx + half else BLACK)
    put(cx, cy + 11, BLACK)
    return px


def png(rows, path):
    width, height = len(rows[0]), len(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b""
    for row in rows:
        line = bytes((row[i] << 4) | (row[i + 1] if i + 1 < width else 0) for i in range(0, width, 2))
        raw += b"\x00" + line
    trns = bytes(0 if i == CLEAR else 255 for i in range(16))
    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 4, 3, 0, 0, 0))
            + chunk(b"PLTE", b"".join(bytes(c) for c in PALETTE)) + chunk(b"tRNS", trns)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
    pathlib.Path(path).write_bytes(data)


def main():
    here = pathlib.Path(__file__).resolve().parent
    png(draw(), here / "orvella.png")


if __name__ == "__main__":
    main()
