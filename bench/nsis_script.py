#!/usr/bin/env python3
"""Writes the NSIS script of a benchmark payload, to stdout.

    nsis_script.py MANIFEST PRODUCT OUTFILE [tree|files]

The installer puts files/ (beside the script; makensis runs in that folder)
into $INSTDIR with zlib, writes an uninstaller and an uninstall entry, the
way a product's installer does. The uninstaller removes the install folder
as a whole with "RMDir /r" (tree, the default: the quickest way NSIS has),
or (files) deletes the files it installed one by one and then their
folders, deepest first, as an uninstaller that keeps the user's own files
does; that is what ours does, and for NSIS it is much slower.
Silent use: "OUTFILE /S /D=C:\\folder" and "uninst.exe /S _?=C:\\folder".
"""
import sys


def main():
    if len(sys.argv) not in (4, 5) or sys.argv[4:] not in ([], ["tree"], ["files"]):
        raise SystemExit(__doc__)
    manifest, product, outfile = sys.argv[1:4]
    style = (sys.argv[4:] or ["tree"])[0]
    with open(manifest) as f:
        files = [line.rstrip("\n").split("  ", 1)[1].replace("/", "\\") for line in f]
    folders = set()
    for rel in files:
        parts = rel.split("\\")[:-1]
        for n in range(1, len(parts) + 1):
            folders.add("\\".join(parts[:n]))
    key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + product
    out = [
        "Unicode true",
        "SetCompressor zlib",
        'Name "%s"' % product,
        'OutFile "%s"' % outfile,
        'InstallDir "C:\\%s"' % product,
        "RequestExecutionLevel admin",
        "ShowInstDetails nevershow",
        "ShowUninstDetails nevershow",
        "Page directory",
        "Page instfiles",
        "UninstPage instfiles",
        "Section",
        '  SetOutPath "$INSTDIR"',
        '  File /r "files\\*.*"',
        '  WriteUninstaller "$INSTDIR\\uninst.exe"',
        '  WriteRegStr HKLM "%s" "DisplayName" "%s"' % (key, product),
        '  WriteRegStr HKLM "%s" "UninstallString" \'"$INSTDIR\\uninst.exe"\'' % key,
        "SectionEnd",
        "Section Uninstall",
    ]
    if style == "files":
        out += ['  Delete "$INSTDIR\\%s"' % rel for rel in files]
        out += ['  RMDir "$INSTDIR\\%s"' % d for d in sorted(folders, key=lambda d: (-d.count("\\"), d))]
        out += ['  Delete "$INSTDIR\\uninst.exe"', '  RMDir "$INSTDIR"']
    else:
        out += ['  RMDir /r "$INSTDIR"']
    out += [
        '  DeleteRegKey HKLM "%s"' % key,
        "SectionEnd",
    ]
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
