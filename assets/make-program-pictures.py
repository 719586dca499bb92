#!/usr/bin/env python3
"""Writes the program's own pictures, all drawn here from geometry:

- tray-green.ico, tray-red.ico, tray-amber.ico: the tray's traffic light (black housing, red lamp
  at the top, amber in the middle, green at the bottom). Exactly one lamp is lit (bright) in each;
  unlit lamps are dark shades. Each file holds a 32 x 32 and a 16 x 16 image, 16 colours (4 bits
  per pixel) with an AND transparency mask.
- ondrelle.ico: the window icon, the same light with every lamp lit.
- hicolor/<n>x<n>/apps/ondrelle.png: that icon for the desktop's icon theme, at the usual sizes
  (HICOLOR_SIZES), 32-bit with transparency, for menus, launchers and the autostart entry.
- folder.bmp: the browse button's yellow folder, 16 x 14 pixels, 24-bit.
- sample-sunset.png, sample-lagoon.png, sample-meadow.png: 1280 x 720 sample wallpapers for the
  first-run catalogue. Each has a large disc of one clearly different colour in its centre
  (orange, turquoise, yellow-green), so a test can tell them apart on screen.

Usage: make-program-pictures.py [output-directory]   (default: the directory of this script)
"""
import os
import struct
import sys
import zlib

# Palette of the 16-colour icons, (red, green, blue). Index 0 is what the mask hides.
ICON_PALETTE = [
    (0x00, 0x00, 0x00),  # 0 transparent (masked)
    (0x10, 0x10, 0x10),  # 1 housing, black
    (0x50, 0x50, 0x50),  # 2 housing rim
    (0x5A, 0x00, 0x00),  # 3 red, unlit
    (0xFF, 0x20, 0x20),  # 4 red, lit
    (0x5A, 0x3C, 0x00),  # 5 amber, unlit
    (0xFF, 0xB0, 0x00),  # 6 amber, lit
    (0x00, 0x46, 0x10),  # 7 green, unlit
    (0x20, 0xF0, 0x40),  # 8 green, lit
    (0xFF, 0xFF, 0xFF),  # 9 highlight on a lit lamp
] + [(0x00, 0x00, 0x00)] * 6

TRANSPARENT, HOUSING, RIM = 0, 1, 2
LAMPS = {"red": (3, 4), "amber": (5, 6), "green": (7, 8)}
HIGHLIGHT = 9


def light(size: int, lit: set) -> list:
    """One traffic light as rows of palette indices, top row first."""
    s = size / 32.0
    left, right = round(8 * s), round(24 * s)  # housing columns [left, right)
    top, bottom = round(1 * s), round(31 * s)
    radius = 4.4 * s
    centres = {"red": 7.0 * s, "amber": 16.0 * s, "green": 25.0 * s}
    cx = (left + right) / 2.0
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            px, py = x + 0.5, y + 0.5
            index = TRANSPARENT
            if left <= x < right and top <= y < bottom:
                corner = (x in (left, right - 1)) and (y in (top, bottom - 1))
                if not corner:
                    edge = x in (left, right - 1) or y in (top, bottom - 1)
                    index = RIM if edge and size >= 32 else HOUSING
            for name, cy in centres.items():
                d2 = (px - cx) ** 2 + (py - cy) ** 2
                if d2 <= radius * radius:
                    unlit, bright = LAMPS[name]
                    index = bright if name in lit else unlit
                    if name in lit and size >= 32:
                        hx, hy = cx - radius * 0.4, cy - radius * 0.4
                        if (px - hx) ** 2 + (py - hy) ** 2 <= (radius * 0.28) ** 2:
                            index = HIGHLIGHT
            row.append(index)
        rows.append(row)
    return rows


def icon_image(rows: list) -> bytes:
    """A 4-bit DIB as stored inside an .ico: header with doubled height, palette, XOR, AND."""
    size = len(rows)
    xor_stride = ((size * 4 + 31) // 32) * 4
    and_stride = ((size + 31) // 32) * 4
    xor, mask = bytearray(), bytearray()
    for row in reversed(rows):  # bottom-up
        line = bytearray()
        for x in range(0, size, 2):
            line.append((row[x] << 4) | row[x + 1])
        xor += line + bytes(xor_stride - len(line))
        bits = bytearray(and_stride)
        for x, index in enumerate(row):
            if index == TRANSPARENT:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in ICON_PALETTE)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, len(xor) + len(mask), 0, 0,
                         16, 0)
    return header + palette + bytes(xor) + bytes(mask)


def ico(lit: set) -> bytes:
    images = [icon_image(light(size, lit)) for size in (32, 16)]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip((32, 16), images):
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


# The folder: K outline, Y face, L light edge, D shadow, . background (light grey, as a button).
FOLDER = [
    "................",
    "..KKKKK.........",
    ".KLLLLLK........",
    "KLYYYYYLKKKKKKK.",
    "KLYYYYYYYYYYYYKD",
    "KLLLLLLLLLLLLLKD",
    "KLYYYYYYYYYYYYKD",
    "KLYYYYYYYYYYYYKD",
    "KLYYYYYYYYYYYYKD",
    "KLYYYYYYYYYYYYKD",
    "KLYYYYYYYYYYYYKD",
    "KLYYYYYYYYYYYYKD",
    "KKKKKKKKKKKKKKKD",
    ".DDDDDDDDDDDDDDD",
]
FOLDER_COLOURS = {".": (0xC0, 0xC0, 0xC0), "K": (0x40, 0x30, 0x00), "Y": (0xF8, 0xD0, 0x30),
                  "L": (0xFF, 0xF0, 0xA0), "D": (0x80, 0x80, 0x80)}


def folder_bmp() -> bytes:
    width, height = 16, 14
    assert len(FOLDER) == height and all(len(row) == width for row in FOLDER)
    stride = ((width * 24 + 31) // 32) * 4
    pixels = bytearray()
    for row in reversed(FOLDER):
        line = bytearray()
        for ch in row:
            r, g, b = FOLDER_COLOURS[ch]
            line += bytes((b, g, r))
        pixels += line + bytes(stride - len(line))
    offset = 14 + 40
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    return header + info + bytes(pixels)


def mix(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(3))


# Sample scenes: sky gradient top to horizon, ground gradient below, and the centre disc.
SCENES = {
    "sample-sunset.png": {"sky": ((0x2B, 0x1E, 0x5C), (0xE0, 0x6C, 0x75)),
                          "ground": ((0x3A, 0x22, 0x40), (0x1A, 0x10, 0x24)),
                          "disc": (0xFF, 0x8C, 0x1A)},
    "sample-lagoon.png": {"sky": ((0x9E, 0xD8, 0xF0), (0xE8, 0xF6, 0xFA)),
                          "ground": ((0x1E, 0x6F, 0xA8), (0x0B, 0x34, 0x5C)),
                          "disc": (0x1E, 0xC8, 0xB4)},
    "sample-meadow.png": {"sky": ((0x6C, 0xA6, 0xE0), (0xD6, 0xEA, 0xF8)),
                          "ground": ((0x4C, 0x8C, 0x2C), (0x23, 0x4D, 0x14)),
                          "disc": (0xC8, 0xE0, 0x28)},
}
SCENE_W, SCENE_H = 1280, 720


def png(width: int, height: int, colour_type: int, rows: list) -> bytes:
    """A PNG from rows of raw pixel bytes (8 bits per channel)."""
    def chunk(kind: bytes, data: bytes) -> bytes:
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    raw = b"".join(b"\x00" + bytes(row) for row in rows)  # filter: none
    ihdr = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


HICOLOR_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def theme_icon_png(size: int) -> bytes:
    """The all-lamps-lit light as RGBA; the masked colour becomes fully transparent."""
    rows = []
    for row in light(size, {"red", "amber", "green"}):
        line = bytearray()
        for index in row:
            r, g, b = ICON_PALETTE[index]
            line += bytes((r, g, b, 0 if index == TRANSPARENT else 0xFF))
        rows.append(line)
    return png(size, size, 6, rows)


def scene_png(scene: dict) -> bytes:
    horizon = SCENE_H * 3 // 5
    cx, cy, radius = SCENE_W // 2, SCENE_H // 2, 200
    raw = bytearray()
    for y in range(SCENE_H):
        if y < horizon:
            base = mix(*scene["sky"], y / horizon)
        else:
            base = mix(*scene["ground"], (y - horizon) / (SCENE_H - horizon))
        line = bytearray(bytes(base) * SCENE_W)
        dy = y - cy
        if abs(dy) <= radius:
            half = int((radius * radius - dy * dy) ** 0.5)
            line[(cx - half) * 3:(cx + half) * 3] = bytes(scene["disc"]) * (2 * half)
        raw.append(0)  # filter: none (rows compress well as runs)
        raw += line

    def chunk(kind: bytes, data: bytes) -> bytes:
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    ihdr = struct.pack(">IIBBBBB", SCENE_W, SCENE_H, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def main() -> None:
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    files = {
        "tray-green.ico": ico({"green"}),
        "tray-red.ico": ico({"red"}),
        "tray-amber.ico": ico({"amber"}),
        "ondrelle.ico": ico({"red", "amber", "green"}),
        "folder.bmp": folder_bmp(),
    }
    for name, scene in SCENES.items():
        files[name] = scene_png(scene)
    for size in HICOLOR_SIZES:
        files[f"hicolor/{size}x{size}/apps/ondrelle.png"] = theme_icon_png(size)
    for name, data in files.items():
        os.makedirs(os.path.dirname(os.path.join(out, name)), exist_ok=True)
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
