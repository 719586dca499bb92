#!/usr/bin/env python3
"""Writes the interface-identifier resources of a control library from its type library: for each
interface a file named after it, holding a 4-byte little-endian length (16) and the interface's
16-byte identifier in memory order.

Usage: make-interface-ids.py <type library .tlb.json> [output folder]
(default folder: the type library's own)
"""
import json
import os
import struct
import sys
import uuid


def main() -> None:
    tlb = sys.argv[1]
    folder = sys.argv[2] if len(sys.argv) > 2 else os.path.dirname(os.path.abspath(tlb))
    with open(tlb, encoding="utf-8") as f:
        library = json.load(f)
    for interface in library["interfaces"]:
        iid = uuid.UUID(interface["guid"])
        with open(os.path.join(folder, interface["name"]), "wb") as out:
            out.write(struct.pack("<I", 16) + iid.bytes_le)


if __name__ == "__main__":
    main()
