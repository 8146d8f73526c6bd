#!/usr/bin/env python3
"""Cabinet fixtures for the archive expansion tests, made with gcab.

    make_cab_fixtures.py OUTDIR

Writes OUTDIR/source/... (the files as they must come out) and:
  nested.cab       folders two levels deep, a file over several data blocks,
                   a non-ASCII name, one entry read-only and hidden; every
                   entry stamped 2011-05-06 07:08:10
  unsafe_N.cab     a good file, then one entry whose name would leave the
                   destination or names a device such as CON or NUL (the
                   names are listed in unsafe.txt, one a line)
  corrupt.cab      a cabinet whose compressed data is damaged
  many.cab         150 files in six folders, one of them larger than the
                   expander holds in memory and than two of its write
                   blocks, and a name that comes twice in
                   other case (the later entry, "second", must win); every
                   entry stamped as nested.cab (source in source-many)

gcab normalises names ("..", leading separators), so the unsafe names are
written over placeholder names of the same length: names in the file
entries are plain bytes that no checksum covers.
"""
import os
import shutil
import struct
import subprocess
import sys

STAMP_DATE = ((2011 - 1980) << 9) | (5 << 5) | 6
STAMP_TIME = (7 << 11) | (8 << 5) | (10 // 2)
READONLY, HIDDEN, ARCHIVE = 0x01, 0x02, 0x20

NESTED = [
    ("top.txt", b"top level file\r\n"),
    ("dir/mid.txt", b"middle file\r\n"),
    ("dir/sub/deep.bin", bytes((i * 7 + i // 251) & 0xFF for i in range(150000))),
    ("dir/sub/empty.txt", b""),
    ("Gr\u00fc\u00dfe-\u65e5\u672c.txt", b"non-ASCII name\r\n"),
    ("dir/locked.txt", b"read-only and hidden\r\n"),
]
UNSAFE = ["..\\evil.txt", "\\rooted.txt", "C:\\vt-abs.txt", "C:vt-rel.txt", "a\\..\\..\\up.txt",
          "...\\dots.txt", "dir/../../slash.txt", "dir\\CON", "nul.txt", "COM1.log", "sub\\Aux.dat"]


def entries(cab):
    """(offset of the entry, name offset, name bytes) of every file entry."""
    coff_files, = struct.unpack_from("<I", cab, 0x10)
    count, = struct.unpack_from("<H", cab, 0x1C)
    at = coff_files
    found = []
    for _ in range(count):
        name_at = at + 16
        end = cab.index(b"\0", name_at)
        found.append((at, name_at, bytes(cab[name_at:end])))
        at = end + 1
    return found


def gcab(out, folder, names):
    subprocess.run(["gcab", "-c", "-z", out] + names, cwd=folder, check=True)


def main(outdir):
    source = os.path.join(outdir, "source")
    shutil.rmtree(source, ignore_errors=True)
    os.makedirs(source)
    for name, data in NESTED:
        path = os.path.join(source, *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as handle:
            handle.write(data)
    nested = os.path.join(outdir, "nested.cab")
    gcab(nested, source, [name for name, _ in NESTED])
    cab = bytearray(open(nested, "rb").read())
    for at, _, name in entries(cab):
        struct.pack_into("<HH", cab, at + 10, STAMP_DATE, STAMP_TIME)
        attributes, = struct.unpack_from("<H", cab, at + 14)
        if name == b"dir\\locked.txt":
            struct.pack_into("<H", cab, at + 14, attributes | READONLY | HIDDEN)
    open(nested, "wb").write(cab)

    work = os.path.join(outdir, "unsafe-work")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    with open(os.path.join(work, "good.txt"), "wb") as handle:
        handle.write(b"good\r\n")
    for number, unsafe in enumerate(UNSAFE):
        placeholder = "p" * (len(unsafe) - 4) + ".txt"
        with open(os.path.join(work, placeholder), "wb") as handle:
            handle.write(b"must not be written\r\n")
        out = os.path.join(outdir, "unsafe_%d.cab" % number)
        gcab(out, work, ["good.txt", placeholder])
        cab = bytearray(open(out, "rb").read())
        for _, name_at, name in entries(cab):
            if name == placeholder.encode():
                cab[name_at:name_at + len(name)] = unsafe.encode()
        open(out, "wb").write(cab)
        os.remove(os.path.join(work, placeholder))
    with open(os.path.join(outdir, "unsafe.txt"), "w", newline="\r\n") as handle:
        handle.write("\n".join(UNSAFE) + "\n")

    many_source = os.path.join(outdir, "source-many")
    shutil.rmtree(many_source, ignore_errors=True)
    names = []
    for i in range(150):
        name = "m%d/f%03d.dat" % (i % 6, i)
        # One file over the expander's in-memory limit and over two of its
        # write blocks (1 MiB), the last one partly filled.
        size = 2 * 1024 * 1024 + 12345 if i == 70 else 200 + (i * 997) % 20000
        names.append((name, bytes((i + k * 13) & 0xFF for k in range(size))))
    # The repeated name: two entries next to each other, written over two
    # placeholders of the same length.
    names.insert(40, ("m1/twice.txt", b"first\r\n"))
    names.insert(41, ("m1/TWICX.TXT", b"second\r\n"))
    for name, data in names:
        path = os.path.join(many_source, *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as handle:
            handle.write(data)
    many = os.path.join(outdir, "many.cab")
    gcab(many, many_source, [name for name, _ in names])
    cab = bytearray(open(many, "rb").read())
    for at, name_at, name in entries(cab):
        struct.pack_into("<HH", cab, at + 10, STAMP_DATE, STAMP_TIME)
        if name == b"m1\\TWICX.TXT":
            cab[name_at:name_at + len(name)] = b"m1\\TWICE.TXT"
    open(many, "wb").write(cab)
    os.remove(os.path.join(many_source, "m1", "TWICX.TXT"))
    with open(os.path.join(many_source, "m1", "twice.txt"), "wb") as handle:
        handle.write(b"second\r\n")

    cab = bytearray(open(nested, "rb").read())
    middle = len(cab) // 2
    cab[middle:middle + 64] = bytes(64)
    open(os.path.join(outdir, "corrupt.cab"), "wb").write(cab)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
