#!/usr/bin/env python3
"""Writes the extension's icons: the program's traffic light with every lamp lit, drawn by the same
code as the program's own icon (assets/make-program-pictures.py), as RGBA PNGs of 16, 32, 48 and
128 pixels with a transparent background.

Usage: make-icons.py [output-directory]   (default: the directory of this script)
"""
import importlib.util
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
PICTURES_MODULE = importlib.util.spec_from_file_location(
    "pictures", os.path.join(HERE, "..", "..", "assets", "make-program-pictures.py"))
pictures = importlib.util.module_from_spec(PICTURES_MODULE)
PICTURES_MODULE.loader.exec_module(pictures)


def png(size: int) -> bytes:
    rows = pictures.light(size, {"red", "amber", "green"})
    raw = bytearray()
    for row in rows:
        raw.append(0)
        for index in row:
            alpha = 0 if index == pictures.TRANSPARENT else 255
            raw += bytes(pictures.ICON_PALETTE[index]) + bytes([alpha])

    def chunk(kind: bytes, data: bytes) -> bytes:
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def main() -> None:
    out = sys.argv[1] if len(sys.argv) > 1 else HERE
    for size in (16, 32, 48, 128):
        with open(os.path.join(out, f"ondrelle-{size}.png"), "wb") as f:
            f.write(png(size))


if __name__ == "__main__":
    main()
