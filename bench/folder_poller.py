#!/usr/bin/env python3
"""Runs a command and watches folders while it runs, to see where its time goes.

    folder_poller.py [--every SECONDS] FOLDER... -- COMMAND...

Every SECONDS (default 0.01) it counts the files and their bytes below each
FOLDER (a missing folder counts as none) and keeps the moments a count
changes. At the end it prints, per folder, when the first file appeared,
when the count reached its highest and when it last changed, and a timeline
of the changes (at most 40 lines), in seconds from the command's start. The
exit code is the command's.
"""
import os
import subprocess
import sys
import time


def measure(folder):
    files = size = 0
    for base, _, names in os.walk(folder):
        for name in names:
            try:
                size += os.lstat(os.path.join(base, name)).st_size
                files += 1
            except OSError:
                pass
    return files, size


def main():
    args = sys.argv[1:]
    every = 0.01
    if args[:1] == ["--every"]:
        every = float(args[1])
        args = args[2:]
    if "--" not in args:
        raise SystemExit(__doc__)
    cut = args.index("--")
    folders, command = args[:cut], args[cut + 1:]
    if not folders or not command:
        raise SystemExit(__doc__)

    start = time.monotonic()
    child = subprocess.Popen(command, stdin=subprocess.DEVNULL)
    last = [None] * len(folders)
    timeline = []  # (t, index, files, bytes)
    while True:
        done = child.poll() is not None
        now = time.monotonic() - start
        for i, folder in enumerate(folders):
            state = measure(folder)
            if state != last[i]:
                timeline.append((now, i, state[0], state[1]))
                last[i] = state
        if done:
            break
        time.sleep(every)
    end = time.monotonic() - start

    print("command ended after %.3f s with exit code %d" % (end, child.returncode))
    for i, folder in enumerate(folders):
        points = [p for p in timeline if p[1] == i]
        seen = [p for p in points if p[2] > 0]
        if not seen:
            print("%s: no file seen" % folder)
            continue
        peak = max(seen, key=lambda p: (p[2], -p[0]))
        print("%s: first file %.3f s, highest count %d (%.1f MB) at %.3f s, last change %.3f s, %d at the end" % (
            folder, seen[0][0], peak[2], peak[3] / 1e6, peak[0], points[-1][0], points[-1][2]))
    step = max(1, len(timeline) // 40)
    for n, (t, i, files, size) in enumerate(timeline):
        if n % step == 0 or n == len(timeline) - 1:
            print("  %7.3f s  folder %d  %6d files  %9.1f MB" % (t, i + 1, files, size / 1e6))
    sys.exit(child.returncode)


if __name__ == "__main__":
    main()
