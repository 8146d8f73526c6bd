#!/usr/bin/env python3
"""Checks that every include of the installer's sources runs down the layers.

The installer is built in one-way layers, each a folder of src/ and a static
library of its own. A file may include headers of its own layer and of the
layers below it, and names the folder in every include of a project header
("base/file_access.h"). This reads every `#include "..."` under src/ and
reports, as file:line, each one that
  - names a layer above the including file's own (or a peer it may not
    reach),
  - names a folder of src/ that is no layer, or a header that is not there,
  - names a project header without its folder ("file_access.h").
Folders of src/ that are no layer (the resources, the carried archive
library) may include no layer at all.

Usage: check_layers.py [--self-test] [source root]
Exit code 0 when every include holds; the last line printed is
"check-layers: OK" or "check-layers: FAILED".
"""

import os
import re
import sys
import tempfile

# Lowest first. A layer may include itself and every layer before it, except
# that engine and uninstall do not share a rank: the uninstall reads the
# records the install writes (engine/installed_record.h), while the install
# reaches the uninstall only through the step its caller hands in.
LAYERS = ["format", "base", "system", "package", "checks", "engine", "uninstall", "wizard", "app"]
RANK = {name: rank for rank, name in enumerate(LAYERS)}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_ENDINGS = (".h", ".hpp", ".c", ".cc", ".cpp", ".rc")


def project_headers(src):
    """Maps each header file name of a layer to the layers that hold it."""
    headers = {}
    for layer in LAYERS:
        folder = os.path.join(src, layer)
        if not os.path.isdir(folder):
            continue
        for name in os.listdir(folder):
            if name.endswith((".h", ".hpp")):
                headers.setdefault(name, []).append(layer)
    return headers


def check_tree(src):
    """Returns the list of faults ("file:line: text") of the tree at `src`."""
    headers = project_headers(src)
    faults = []
    for root, dirs, files in os.walk(src):
        dirs.sort()
        relative_root = os.path.relpath(root, src)
        own = relative_root.split(os.sep)[0]
        own_rank = RANK.get(own, -1)   # no layer: may include none
        for name in sorted(files):
            if not name.endswith(SOURCE_ENDINGS):
                continue
            path = os.path.join(root, name)
            shown = os.path.relpath(path, os.path.dirname(src))
            with open(path, encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = match.group(1)
                    where = f"{shown}:{number}"
                    parts = target.split("/")
                    if len(parts) == 1:
                        if target in headers:
                            faults.append(f'{where}: "{target}" names no folder; '
                                          f'write "{headers[target][0]}/{target}"')
                        continue
                    layer = parts[0]
                    if layer not in RANK:
                        if os.path.isdir(os.path.join(src, layer)):
                            faults.append(f'{where}: "{target}" is in src/{layer}/, which is no layer')
                        continue
                    if not os.path.isfile(os.path.join(src, target)):
                        faults.append(f'{where}: "{target}" does not exist')
                    elif RANK[layer] > own_rank:
                        what = f"layer {own}" if own_rank >= 0 else f"src/{own}/ (no layer)"
                        faults.append(f'{where}: {what} includes "{target}" of layer {layer}, '
                                      f'which is above it')
    return faults


def self_test():
    """The check fails on each kind of wrong include and passes a sound tree."""
    cases = [
        # (files of the tree, the number of faults expected)
        ({"base/a.h": "", "base/a.cpp": '#include "base/a.h"\n#include "format/f.h"\n', "format/f.h": ""}, 0),
        ({"base/a.h": '#include "wizard/w.h"\n', "wizard/w.h": ""}, 1),
        ({"engine/e.cpp": '#include "uninstall/u.h"\n', "uninstall/u.h": ""}, 1),
        ({"uninstall/u.cpp": '#include "engine/e.h"\n', "engine/e.h": ""}, 0),
        ({"checks/c.cpp": '#include "s.h"\n', "system/s.h": ""}, 1),
        ({"checks/c.cpp": '#include "c.h"\n', "checks/c.h": ""}, 1),
        ({"checks/c.cpp": '#include "system/missing.h"\n', "system/s.h": ""}, 1),
        ({"cablib/x.cpp": '#include "base/a.h"\n', "base/a.h": ""}, 1),
        ({"app/m.cpp": '#include "startup/old.h"\n', "startup/old.h": ""}, 1),
        ({"app/m.cpp": '#include "wizard_dialogs.rc"\n#include "gtest/gtest.h"\n'}, 0),
    ]
    failed = 0
    for number, (files, expected) in enumerate(cases, 1):
        with tempfile.TemporaryDirectory() as top:
            src = os.path.join(top, "src")
            for name, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(src, name)), exist_ok=True)
                with open(os.path.join(src, name), "w", encoding="utf-8") as out:
                    out.write(text)
            faults = check_tree(src)
        if len(faults) != expected:
            failed += 1
            print(f"self-test case {number}: expected {expected} faults, got {faults}")
    return failed == 0


def main(argv):
    args = argv[1:]
    if args and args[0] == "--self-test":
        if not self_test():
            print("check-layers: FAILED")
            return 1
        args = args[1:]
    here = os.path.dirname(os.path.abspath(__file__))
    src = os.path.abspath(args[0]) if args else os.path.normpath(os.path.join(here, "..", "..", "src"))
    faults = check_tree(src)
    for fault in faults:
        print(fault)
    print("check-layers: FAILED" if faults else "check-layers: OK")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
