#!/usr/bin/env python3
"""Checks an install folder against a payload manifest.

    verify.py present MANIFEST DIR   every file of MANIFEST is in DIR with its hash
    verify.py absent  MANIFEST DIR   no file of MANIFEST is left in DIR

Exit 0 when the check holds, 1 otherwise (the first few faults on stderr).
Files in DIR that MANIFEST does not name (an uninstaller, a log) are allowed.
"""
import hashlib
import os
import sys


def read_manifest(path):
    with open(path) as f:
        for line in f:
            digest, rel = line.rstrip("\n").split("  ", 1)
            yield digest, rel


def file_digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            block = f.read(1 << 20)
            if not block:
                return h.hexdigest()
            h.update(block)


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("present", "absent"):
        raise SystemExit(__doc__)
    mode, manifest, root = sys.argv[1:]
    faults = []
    count = 0
    for digest, rel in read_manifest(manifest):
        count += 1
        path = os.path.join(root, rel)
        if mode == "absent":
            if os.path.lexists(path):
                faults.append("left behind: " + rel)
        elif not os.path.isfile(path):
            faults.append("missing: " + rel)
        elif file_digest(path) != digest:
            faults.append("wrong content: " + rel)
    if count == 0:
        faults.append("empty manifest " + manifest)
    for fault in faults[:5]:
        print("verify: %s" % fault, file=sys.stderr)
    if len(faults) > 5:
        print("verify: ... %d faults in all" % len(faults), file=sys.stderr)
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
