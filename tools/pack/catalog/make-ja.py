#!/usr/bin/env python3
"""Writes ja.txt, the Japanese message catalogue in code page 932 (the OEM
code page of Japanese Windows), from its UTF-8 source ja.utf8.txt.

Lines keep their order; every line ends in CR LF. Usage: make-ja.py
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def convert(source):
    """The code page 932 bytes of the UTF-8 catalogue at `source`."""
    with open(source, encoding="utf-8") as f:
        lines = f.read().splitlines()
    return b"".join(line.encode("cp932") + b"\r\n" for line in lines)


def main():
    data = convert(os.path.join(HERE, "ja.utf8.txt"))
    with open(os.path.join(HERE, "ja.txt"), "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
