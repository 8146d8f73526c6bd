#!/usr/bin/env python3
"""Fails when a printf-family call of the installer takes a format that is not
fixed in the source.

Text that comes with a package (the catalogue, Setup.ini values, file names)
must never reach the C library as a format: "%n" or "%s%s" in it would write
through or read past the arguments. So every format argument must be a string
literal, or a named constant that the same file defines as a string literal.
Catalogue texts with values go through MessageFillText instead.

Usage: check_format_literals.py SOURCE_FOLDER...   (exit code 1 and a list on failure)
       check_format_literals.py --self-test
"""
import os
import re
import sys

# Function name -> index of its format argument.
FORMAT_ARGUMENT = {
    "_snwprintf": 2, "_vsnwprintf": 2, "snwprintf": 2, "vsnwprintf": 2,
    "swprintf": 2, "vswprintf": 2, "_swprintf": 1, "wsprintfW": 1, "wvsprintfW": 1,
    "wnsprintfW": 2, "StringCchPrintfW": 2, "StringCbPrintfW": 2,
    "snprintf": 2, "_snprintf": 2, "vsnprintf": 2, "_vsnprintf": 2, "sprintf": 1, "vsprintf": 1,
    "wsprintfA": 1, "printf": 0, "wprintf": 0, "fprintf": 1, "fwprintf": 1,
    # The install log's line writer passes its format on to _vsnwprintf.
    "LogWriteLine": 3,
    # The uninstall entry's value writer, likewise.
    "UninstallTextFormat": 2,
}
# The places that hand a caller's format on: the writers named above, whose
# callers are all checked.
PASS_THROUGH = {("install_log.cpp", "_vsnwprintf"), ("uninstall_registration.cpp", "_vsnwprintf")}

CALL = re.compile(r"(?<![\w.>:])(" + "|".join(map(re.escape, FORMAT_ARGUMENT)) + r")\s*\(")
CONSTANT = re.compile(r"\b(k\w+)\s*\[\s*\]\s*=\s*L?\"")


def strip_comments(text):
    """Blanks out comments, keeping string literals and line numbers."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == '"' or c == "'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def arguments(text, start):
    """The top-level arguments of the call whose "(" is at `start`."""
    args, depth, i, begin = [], 0, start, start + 1
    while i < len(text):
        c = text[i]
        if c in "\"'":
            j = i + 1
            while j < len(text) and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            i = j
        elif c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                args.append(text[begin:i].strip())
                return args
        elif c == "," and depth == 1:
            args.append(text[begin:i].strip())
            begin = i + 1
        i += 1
    return args


def fixed(argument, constants):
    if re.fullmatch(r'(L?"([^"\\]|\\.)*"\s*)+', argument):
        return True
    return argument in constants


def check_text(name, text):
    text = strip_comments(text)
    constants = set(CONSTANT.findall(text))
    faults = []
    for match in CALL.finditer(text):
        function = match.group(1)
        if (os.path.basename(name), function) in PASS_THROUGH:
            continue
        args = arguments(text, match.end() - 1)
        index = FORMAT_ARGUMENT[function]
        # A declaration or definition of the function, not a call.
        if len(args) > index and re.match(r"(const\s+)?(wchar_t|char)\s*\*", args[index]):
            continue
        if len(args) <= index or not fixed(args[index], constants):
            line = text.count("\n", 0, match.start()) + 1
            shown = args[index] if len(args) > index else "(missing)"
            faults.append(f"{name}:{line}: {function} takes the format {shown}")
    return faults


def self_test():
    good = 'const wchar_t kF[] = L"%d";\nvoid f() { _snwprintf(b, 4, kF, 1); _snwprintf(b, 4, L"%s" L"x", s);\n' \
           '// _snwprintf(b, 4, pattern, 1);\nLogWriteLine(kLogInfo, 1, 2, L"x: %s", t); }\n'
    bad = 'void f(const wchar_t* pattern) { _snwprintf(b, 4, pattern, 1);\nLogWriteLine(a, b, c, text); }\n'
    assert check_text("good.cpp", good) == [], check_text("good.cpp", good)
    faults = check_text("bad.cpp", bad)
    assert len(faults) == 2 and "bad.cpp:1:" in faults[0] and "bad.cpp:2:" in faults[1], faults
    print("format_literals self-test passed")


def main(argv):
    if argv == ["--self-test"]:
        self_test()
        return 0
    faults = []
    for root in argv:
        for folder, _, files in os.walk(root):
            for file in sorted(files):
                if file.endswith((".cpp", ".h")):
                    path = os.path.join(folder, file)
                    with open(path, encoding="utf-8", errors="replace") as handle:
                        faults += check_text(path, handle.read())
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} printf-family calls take a format that is not fixed in the source")
        return 1
    print("every printf-family format is fixed in the source")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
