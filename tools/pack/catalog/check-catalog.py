#!/usr/bin/env python3
"""Checks the message catalogues that the packaging tool ships.

For each catalogue (default: en.txt, and ja.txt when present, beside this
script) it checks that
  - every message number the installer looks up has exactly one line;
  - no line carries a number the installer does not use;
  - each text holds exactly the placeholders its caller fills in ("%s", "%d"),
    and texts shown as they stand hold no "%" at all;
  - each text fits the buffer its caller looks it up with (the size minus one,
    counting "$-$" as the three characters it becomes), and every line fits
    the installer's 4096-byte read window;
  - the bytes are ASCII (en.txt) or valid code page 932 (ja.txt), and ja.txt is
    what make-ja.py makes of ja.utf8.txt.
It also checks that the kMsg constants of src/base/message_catalog.h name
exactly the numbers listed here.

Usage: check-catalog.py [--self-test] [catalogue ...]
Exit code 0 when everything holds; the last line printed is "check-catalog: OK"
or "check-catalog: FAILED".
"""

import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
HEADER = os.path.join(HERE, "..", "..", "..", "src", "base", "message_catalog.h")

WINDOW_BYTES = 4096
MESSAGE_CHARS = 280   # error boxes, questions, progress lines
PAGE_CHARS = 256      # wizard pages, program-runner boxes

PLAIN = [()]          # shown as it stands: no placeholder
S = [("%s",)]         # formatted with the product name or a path
D = [("%d",)]         # formatted with one number
MAY_D = [(), ("%d",)] # formatted with the free MiB, which the text may leave out

# number -> (allowed placeholder sequences, buffer size in characters)
MESSAGES = {}


def add(numbers, placeholders=PLAIN, chars=MESSAGE_CHARS):
    for n in numbers:
        assert n not in MESSAGES, n
        MESSAGES[n] = (placeholders, chars)


# Start-up failures and the statuses of initialisation, payload and
# transactions: shown with " - ( detail - error )" or a status line appended.
add([101, 102, 103, 104, 105, 106, 107, 111])
add([121, 122, 123, 124, 125, 126, 135, 136, 137, 138, 139, 141, 142, 143, 145, 146])
add([131, 132, 133, 134], D)
add([147, 149], [("%d", "%d", "%d")], PAGE_CHARS)  # entry, launch result, system error
add([148, 150], [("%d", "%d")], PAGE_CHARS)        # entry, exit code
add([151, 152, 153, 154, 155, 156, 157, 158, 159, 161, 162, 163, 164, 165, 166])
# Requirement, version and patch failures and their questions.
add(list(range(201, 218)) + list(range(221, 226)))
# Wizard questions, progress lines, finish texts.
add([301, 302, 303, 304, 312, 316, 318, 319, 320, 321, 323, 324, 325, 326, 327,
     333, 334, 335, 336, 341, 342, 343, 344, 345, 346, 347, 348])
add([305, 306], S)                                 # the destination path
add([311, 315], MAY_D)
add([313, 314], D)                                 # free MiB
add([317, 328, 329, 330, 331, 332], S, PAGE_CHARS)  # product name
add([349], S, PAGE_CHARS)
# Button captions and window titles.
add([901, 902, 903, 904, 906, 907, 908, 909, 910, 912, 913, 914, 915, 916, 917])
add([905], PLAIN, 16)                              # also read into 16 characters
add([911], PLAIN, 64)
# Bitness and password dialogs.
add(range(1001, 1009))
# Wizard pages.
add(list(range(1011, 1020)) + list(range(1025, 1031)) + [1033, 1034, 1036, 1037, 1038,
    1041, 1042, 1044, 1045, 1046, 1049, 1050, 1052] + list(range(1056, 1067)) +
    list(range(1071, 1085)) + [1086, 1087], PLAIN, PAGE_CHARS)
add([1039, 1040], D, PAGE_CHARS)                 # space required and available in MB
add([1085], S, PAGE_CHARS)                       # product name
add([1020, 1021, 1022, 1035, 1043, 1051, 1053], S, PAGE_CHARS)  # product name

CONVERSION = re.compile(rb"%[-+ #0]*(?:\d+|\*)?(?:\.(?:\d+|\*))?(?:hh|h|ll|l|I64|I32|L)?[a-zA-Z%]")


def parse_lines(data):
    """Splits catalogue bytes into lines as the installer does."""
    return re.split(rb"\r\n|\r|\n|\0", data)


def check_catalogue(path, encoding, errors):
    with open(path, "rb") as f:
        data = f.read()
    name = os.path.basename(path)
    seen = {}
    for index, line in enumerate(parse_lines(data), 1):
        where = "%s:%d" % (name, index)
        if len(line) > WINDOW_BYTES:
            errors.append("%s: line longer than %d bytes" % (where, WINDOW_BYTES))
        try:
            line.decode(encoding)
        except UnicodeDecodeError as e:
            errors.append("%s: not %s text (%s)" % (where, encoding, e.reason))
            continue
        if not re.match(rb"\d{4}", line):
            continue
        number = int(line[:4])
        if number in seen:
            errors.append("%s: %04d already on line %d (the first one wins)" % (where, number, seen[number]))
            continue
        seen[number] = index
        if number not in MESSAGES:
            errors.append("%s: %04d is not a message the installer uses" % (where, number))
            continue
        if line[4:5] != b" ":
            errors.append("%s: %04d: the separator is not a blank" % (where, number))
        raw = line[5:]
        text = raw.decode(encoding)
        if not text.strip():
            errors.append("%s: %04d has no text" % (where, number))
        allowed, chars = MESSAGES[number]
        found = tuple(m.decode("ascii") for m in CONVERSION.findall(raw))
        if found not in allowed or (not found and b"%" in raw):
            errors.append("%s: %04d has placeholders %s; allowed: %s" % (
                where, number, list(found) or "none", " or ".join(str(list(a)) for a in allowed)))
        shown = len(text.replace("$-$", " \r\n"))
        if shown > chars - 1:
            errors.append("%s: %04d has %d characters; its buffer keeps %d" % (where, number, shown, chars - 1))
    for number in sorted(set(MESSAGES) - set(seen)):
        errors.append("%s: no text for %04d" % (name, number))
    return len(seen)


def check_header(errors):
    with open(HEADER, encoding="utf-8") as f:
        named = {int(n) for n in re.findall(r"constexpr int kMsg\w+ = (\d+);", f.read())}
    for number in sorted(named - set(MESSAGES)):
        errors.append("message_catalog.h: kMsg constant %d is not listed in check-catalog.py" % number)
    for number in sorted(set(MESSAGES) - named):
        errors.append("message_catalog.h: no kMsg constant for %d" % number)


def check_japanese_source(errors):
    source = os.path.join(HERE, "ja.utf8.txt")
    target = os.path.join(HERE, "ja.txt")
    if not os.path.exists(source):
        return
    sys.dont_write_bytecode = True
    sys.path.insert(0, HERE)
    make_ja = __import__("make-ja")
    with open(target, "rb") as f:
        if f.read() != make_ja.convert(source):
            errors.append("ja.txt is not up to date with ja.utf8.txt: run make-ja.py")


def run(paths):
    errors = []
    counts = []
    check_header(errors)
    for path in paths:
        encoding = "cp932" if os.path.basename(path).startswith("ja") else "ascii"
        counts.append("%s %d" % (os.path.basename(path), check_catalogue(path, encoding, errors)))
    if any(os.path.basename(p) == "ja.txt" for p in paths):
        check_japanese_source(errors)
    return errors, counts


def self_test():
    """Feeds faulty catalogues to the checker; each must be caught."""
    import tempfile
    with open(os.path.join(HERE, "en.txt"), "rb") as f:
        good = f.read()
    faults = {
        "missing number": good.replace(b"\n0315 ", b"\n; 0315 "),
        "placeholder dropped": good.replace(b"0313 There is not enough free space on this drive (%d MB free).",
                                            b"0313 There is not enough free space on this drive."),
        "placeholder added": good.replace(b"0301 Do you want", b"0301 %s Do you want"),
        "wrong placeholder": good.replace(b"0330 %s has", b"0330 %d has"),
        "stray percent": good.replace(b"0204 This computer", b"0204 100% This computer"),
        "duplicate": good + b"0101 again\r\n",
        "unknown number": good + b"0400 nobody asks for this\r\n",
        "too long for 16": good.replace(b"0905 &Cancel", b"0905 &Cancel the whole thing"),
        "line over the window": good + b"; " + b"x" * 5000 + b"\r\n",
        "not ASCII": good.replace(b"0901 &Close", b"0901 &Clos\xe9"),
    }
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "en.txt")
        for name, data in faults.items():
            with open(path, "wb") as f:
                f.write(data)
            errors = []
            check_catalogue(path, "ascii", errors)
            if not errors:
                failures.append(name)
        with open(path, "wb") as f:
            f.write(good)
        errors = []
        check_catalogue(path, "ascii", errors)
        if errors:
            failures.append("the shipped catalogue itself: " + errors[0])
    for name in failures:
        print("self-test: not caught: %s" % name)
    return not failures


def main(argv):
    args = argv[1:]
    ok = True
    if args[:1] == ["--self-test"]:
        args = args[1:]
        ok = self_test()
    paths = args or [os.path.join(HERE, n) for n in ("en.txt", "ja.txt") if os.path.exists(os.path.join(HERE, n))]
    errors, counts = run(paths)
    for e in errors:
        print(e)
    ok = ok and not errors
    print("check-catalog: %s (%d numbers required; %s)" % ("OK" if ok else "FAILED", len(MESSAGES), ", ".join(counts)))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
