#!/usr/bin/env python3
"""Makes the benchmark payloads, the same bytes on every machine and run.

    payload.py KIND DIR

KIND is one of
  small  200 files of 100 KiB (20 MiB in all) in three folder levels
  many   5,000 files of 1-16 KiB, 25 each in 200 folders (20 x 10)
  big    4 files of 100 MiB
Every file is half text (compresses well) and half random (does not).

DIR/files/ gets the payload and DIR/manifest.txt one line per file,
"SHA-256 <two spaces> relative/path" with forward slashes, sorted by path.
An existing DIR is emptied first.
"""
import hashlib
import os
import random
import shutil
import sys

TEXT = b"The quick brown fox jumps over the lazy dog. " * 64
KINDS = ("small", "many", "big")


def blob(rng, size):
    half = size // 2
    return (TEXT * (half // len(TEXT) + 1))[:half] + rng.randbytes(size - half)


def layout(kind, rng):
    """Yields (relative path, size) in a fixed order."""
    if kind == "small":
        for i in range(200):
            yield "a%d/b%d/c%d/f%03d.bin" % (i % 4, i % 3, i % 2, i), 100 * 1024
    elif kind == "many":
        for i in range(5000):
            folder = i % 200
            yield "d%02d/e%d/f%04d.dat" % (folder // 10, folder % 10, i), rng.randint(1024, 16384)
    elif kind == "big":
        for i in range(4):
            yield "big%d.bin" % i, 100 * 1024 * 1024
    else:
        raise SystemExit("payload: unknown kind %r (one of %s)" % (kind, ", ".join(KINDS)))


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    kind, out = sys.argv[1], sys.argv[2]
    rng = random.Random(7)
    entries = list(layout(kind, rng))
    shutil.rmtree(out, ignore_errors=True)
    base = os.path.join(out, "files")
    lines = []
    for rel, size in entries:
        path = os.path.join(base, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        data = blob(rng, size)
        with open(path, "wb") as f:
            f.write(data)
        lines.append("%s  %s\n" % (hashlib.sha256(data).hexdigest(), rel))
    lines.sort(key=lambda line: line.split("  ", 1)[1])
    with open(os.path.join(out, "manifest.txt"), "w") as f:
        f.writelines(lines)


if __name__ == "__main__":
    main()
