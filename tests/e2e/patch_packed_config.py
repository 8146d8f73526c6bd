#!/usr/bin/env python3
"""Makes a packed installer whose Setup.ini holds a value the packaging tool
would refuse, the way a package built by other means could: replaces OLD by
NEW (the same length) in the stored configuration, then writes the new check
value into the parameter slot F2 and the new PE checksum.

Usage: patch_packed_config.py INSTALLER SETUP_INI OLD NEW OUTPUT
"""

import shutil
import struct
import sys

SLOT_F2 = bytes([0xFF, 0xFE, 0xFF, 0xFE, 0xFC, 0xFC, 0xF2, 0xF2])


def table():
    out = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        out.append(c)
    return out


TABLE = table()


def check_value(data):
    """The installer's check value: CRC-32, start 0, no final inversion."""
    crc = 0
    for b in data:
        crc = TABLE[(crc ^ b) & 0xFF] ^ (crc >> 8)
    return crc


def pe_checksum(image):
    header = struct.unpack_from("<I", image, 0x3C)[0]
    field = header + 24 + 64
    total = 0
    for at in range(0, len(image) - len(image) % 2, 2):
        if field <= at < field + 4:
            continue
        total += struct.unpack_from("<H", image, at)[0]
        total = (total & 0xFFFF) + (total >> 16)
    if len(image) % 2:
        total += image[-1]
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return field, (total + len(image)) & 0xFFFFFFFF


def main(args):
    installer, ini, old, new, output = args
    old, new = old.encode("ascii"), new.encode("ascii")
    if len(old) != len(new):
        sys.exit("OLD and NEW must have the same length")
    image = bytearray(open(installer, "rb").read())
    config = open(ini, "rb").read()
    if image.count(config) != 1 or config.count(old) != 1:
        sys.exit("the configuration or the text to replace is not found exactly once")
    at = image.find(config)
    patched = config.replace(old, new)
    image[at:at + len(config)] = patched
    slot = image.find(SLOT_F2)
    if slot < 0 or image.find(SLOT_F2, slot + 1) >= 0:
        sys.exit("slot F2 is not found exactly once")
    if struct.unpack_from("<I", image, slot + 8)[0] != check_value(config):
        sys.exit("slot F2 does not hold the configuration's check value")
    struct.pack_into("<I", image, slot + 8, check_value(patched))
    field, checksum = pe_checksum(image)
    struct.pack_into("<I", image, field, checksum)
    with open(output, "wb") as out:
        out.write(image)
    shutil.copymode(installer, output)


if __name__ == "__main__":
    main(sys.argv[1:])
