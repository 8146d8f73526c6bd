#!/usr/bin/env python3
"""Writes a file as a container of the installer's compressed format.

    container_encode.py INPUT OUTPUT [--trailer]

The format: a 4-byte little-endian expanded size, then an LZSS bit stream
over a 16 KiB window, most significant bit of each byte first: flag 0 and
8 bits is one literal byte; flag 1, 8 bits L and 14 bits P copy L + 3 bytes
from the absolute window position P (the write position of the source byte
masked with 0x3FFF). With --trailer the bytes 21 0B F0 FE follow. The match
search is the packaging tool's: hash chains over 3-byte prefixes, 64
candidates per position, one step of lazy matching below 32 bytes.

The result is decoded again before it is written; a mismatch fails the build.
"""
import struct
import sys

WINDOW = 16384
MASK = WINDOW - 1
MIN_COPY = 3
MAX_COPY = 258
MAX_CHAIN = 64
LAZY_LIMIT = 32
TRAILER = b"\x21\x0b\xf0\xfe"


class BitSink:
    def __init__(self):
        self.out = bytearray()
        self.bits = 0
        self.count = 0

    def put(self, value, width):
        self.bits = (self.bits << width) | value
        self.count += width
        while self.count >= 8:
            self.count -= 8
            self.out.append((self.bits >> self.count) & 0xFF)
        self.bits &= (1 << self.count) - 1

    def finish(self):
        if self.count:
            self.out.append((self.bits << (8 - self.count)) & 0xFF)
            self.count = 0


def encode(data):
    size = len(data)
    if size > 0x7FFFFFFF:
        raise ValueError("input too large for the size field")
    sink = BitSink()
    head = {}
    chain = {}

    def insert(position):
        if position + MIN_COPY > size:
            return
        key = data[position:position + MIN_COPY]
        chain[position] = head.get(key, -1)
        head[key] = position

    def longest(position):
        limit = min(size - position, MAX_COPY)
        if limit < MIN_COPY:
            return 0, 0
        oldest = position - WINDOW if position > WINDOW else 0
        best = MIN_COPY - 1
        best_source = 0
        candidate = chain.get(position, -1)
        for _ in range(MAX_CHAIN):
            if candidate < 0 or candidate < oldest:
                break
            if data[candidate + best] == data[position + best]:
                length = 0
                while length < limit and data[candidate + length] == data[position + length]:
                    length += 1
                if length > best:
                    best = length
                    best_source = candidate
                    if length == limit:
                        break
            candidate = chain.get(candidate, -1)
        return (best, best_source) if best >= MIN_COPY else (0, 0)

    position = 0
    length = 0
    source = 0
    found = False
    while position < size:
        if not found:
            insert(position)
            length, source = longest(position)
        found = False
        if length == 0:
            sink.put(data[position], 9)
            position += 1
            continue
        inserted = position + 1
        if length < LAZY_LIMIT and position + 1 < size:
            insert(position + 1)
            next_length, next_source = longest(position + 1)
            inserted = position + 2
            if next_length > length:
                sink.put(data[position], 9)
                position += 1
                length, source = next_length, next_source
                found = True
                continue
        sink.put((1 << 22) | ((length - MIN_COPY) << 14) | (source & MASK), 23)
        for covered in range(inserted, position + length):
            insert(covered)
        position += length
    sink.finish()
    return struct.pack("<I", size) + bytes(sink.out)


def decode(container):
    (size,) = struct.unpack_from("<i", container, 0)
    if size < 0:
        raise ValueError("negative size")
    bits = int.from_bytes(container[4:], "big")
    total = (len(container) - 4) * 8
    at = 0
    window = bytearray(WINDOW)
    written = 0
    out = bytearray()

    def take(width):
        nonlocal at
        if at + width > total:
            raise ValueError("truncated stream")
        value = (bits >> (total - at - width)) & ((1 << width) - 1)
        at += width
        return value

    while len(out) < size:
        if take(1) == 0:
            byte = take(8)
            out.append(byte)
            window[written & MASK] = byte
            written += 1
        else:
            length = take(8) + MIN_COPY
            source = take(14)
            if len(out) + length > size:
                raise ValueError("copy beyond the size")
            for _ in range(length):
                if written < WINDOW and source >= written:
                    raise ValueError("copy from an unwritten position")
                byte = window[source]
                out.append(byte)
                window[written & MASK] = byte
                written += 1
                source = (source + 1) & MASK
    return bytes(out)


def main(argv):
    if len(argv) not in (3, 4) or (len(argv) == 4 and argv[3] != "--trailer"):
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], "rb") as handle:
        data = handle.read()
    container = encode(data)
    if decode(container) != data:
        sys.stderr.write("container_encode: the container does not decode to the input\n")
        return 1
    if len(argv) == 4:
        container += TRAILER
    with open(argv[2], "wb") as handle:
        handle.write(container)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
