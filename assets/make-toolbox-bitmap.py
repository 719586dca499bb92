#!/usr/bin/env python3
"""Writes the control's toolbox bitmap: 16 x 15 pixels, 16 colours (4 bits per pixel), the
standard VGA palette. The picture is a small framed landscape: sky, sun and a green hill.

Usage: make-toolbox-bitmap.py [output]   (default: toolbox.bmp beside this script)
"""
import os
import struct
import sys

WIDTH, HEIGHT = 16, 15

# The 16-colour VGA palette, as (blue, green, red, 0) quads.
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]  # (red, green, blue)

# One character per pixel, top row first: K black frame, C sky (cyan), Y sun, G hill, D dark
# green, W window face (light grey).
ART = [
    "WWWWWWWWWWWWWWWW",
    "WKKKKKKKKKKKKKKW",
    "WKCCCCCCCCCYYCKW",
    "WKCCCCCCCCYYYYKW",
    "WKCCCCCCCCYYYYKW",
    "WKCCCCCCCCCYYCKW",
    "WKCCCCCCCCCCCCKW",
    "WKCCCCGGCCCCCCKW",
    "WKCCCGGGGCCCCCKW",
    "WKCCGGGGGGCCGGKW",
    "WKCGGGGGGGGGGGKW",
    "WKGGGGDDGGGGGGKW",
    "WKGGGDDDDGGGGGKW",
    "WKKKKKKKKKKKKKKW",
    "WWWWWWWWWWWWWWWW",
]
INDEX = {"K": 0, "C": 14, "Y": 11, "G": 10, "D": 2, "W": 7}


def bitmap() -> bytes:
    assert len(ART) == HEIGHT and all(len(row) == WIDTH for row in ART)
    stride = ((WIDTH * 4 + 31) // 32) * 4
    pixels = bytearray()
    for row in reversed(ART):  # bottom-up
        line = bytearray()
        for x in range(0, WIDTH, 2):
            line.append((INDEX[row[x]] << 4) | INDEX[row[x + 1]])
        pixels += line + bytes(stride - len(line))
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    offset = 14 + 40 + len(palette)
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 4, 0, len(pixels), 2835, 2835, 16, 0)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    return header + info + palette + bytes(pixels)


def main() -> None:
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "toolbox.bmp")
    with open(out, "wb") as f:
        f.write(bitmap())


if __name__ == "__main__":
    main()
