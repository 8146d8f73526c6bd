#!/usr/bin/env python3
"""Prints the table of a bench/compare.sh results file.

    report.py RESULTS.csv

Times are medians over the successful runs with their spread (lowest to
highest); "ours / peer" is the median of the paired ratios (run i of ours
over run i of the peer, pairs where both succeeded), with the lowest and
highest ratio. Failed runs are counted, never timed.
"""
import csv
import statistics
import sys
from collections import defaultdict


def spread(values, unit, digits=2):
    if not values:
        return "-"
    fmt = "%%.%df" % digits
    med = fmt % statistics.median(values)
    if len(values) == 1:
        return med + unit
    return "%s%s (%s-%s)" % (med, unit, fmt % min(values), fmt % max(values))


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    meta = {}
    rows = []
    with open(sys.argv[1]) as f:
        lines = []
        for line in f:
            if line.startswith("# "):
                key, _, value = line[2:].rstrip("\n").partition("=")
                meta[key] = value
            else:
                lines.append(line)
    rows = list(csv.DictReader(lines))

    # (kind, work, tool) -> {run: (value, ok, peak)}
    data = defaultdict(dict)
    kinds = []
    for row in rows:
        if row["kind"] not in kinds:
            kinds.append(row["kind"])
        peak = int(row["peak_kb"]) if row["peak_kb"] else None
        data[(row["kind"], row["work"], row["tool"])][int(row["run"])] = (
            float(row["value"]), row["ok"] == "1", peak)

    def good(key):
        return [v for v, ok, _ in data[key].values() if ok]

    def fails(key):
        return sum(1 for _, ok, _ in data[key].values() if not ok)

    def ratios(a, b):
        out = []
        for run, (va, oka, _) in data[a].items():
            vb, okb, _ = data[b].get(run, (0, False, None))
            if oka and okb and vb > 0:
                out.append(va / vb)
        return out

    uninstall = "ours /quiet" if meta.get("uninstall") == "quiet" else "ours by its wizard, driven"
    nsis = {"tree": "RMDir /r"}.get(meta.get("nsis_uninstall"), "file by file")
    print("commit %s, %s, %s runs, NSIS %s (zlib); uninstall: %s, NSIS %s" % (
        meta.get("commit", "?"), meta.get("date", "?"), meta.get("runs", "?"), meta.get("nsis", "?"),
        uninstall, nsis))
    print()
    print("| payload | work | ours | peer | ours / peer | failed ours / peer |")
    print("|---|---|---|---|---|---|")
    for kind in kinds:
        if kind == "tiny":
            continue
        for work, label, peer, peer_label in (
                ("install", "silent install", "nsis", "NSIS"),
                ("install", "silent install vs floor", "extrac32", "extrac32"),
                ("uninstall", "uninstall", "nsis", "NSIS"),
                ("pack", "packaging", "nsis", "makensis")):
            a, b = (kind, work, "ours"), (kind, work, peer)
            if not data[a] and not data[b]:
                continue
            print("| %s | %s | %s | %s %s | %s | %d / %d |" % (
                kind, label, spread(good(a), " s"), peer_label, spread(good(b), " s"),
                spread(ratios(a, b), ""), fails(a), fails(b)))
        a, b = (kind, "pack", "ours"), (kind, "pack", "nsis")
        peaks = [[p / 1024 for _, ok, p in data[k].values() if ok and p] for k in (a, b)]
        if peaks[0] or peaks[1]:
            ratio = "%.2f" % (statistics.median(peaks[0]) / statistics.median(peaks[1])) \
                if peaks[0] and peaks[1] else "-"
            print("| %s | packaging peak memory | %s | makensis %s | %s | |" % (
                kind, spread(peaks[0], " MB", 0), spread(peaks[1], " MB", 0), ratio))
        sa, sb = good((kind, "size", "ours")), good((kind, "size", "nsis"))
        if sa and sb:
            print("| %s | installer size | %s B | NSIS %s B | %.3f | |" % (
                kind, format(int(sa[0]), ","), format(int(sb[0]), ","), sa[0] / sb[0]))
    sa, sb, st = good(("tiny", "size", "ours")), good(("tiny", "size", "nsis")), good(("tiny", "size", "stub"))
    if sa and sb:
        print("| one 2-byte file | installer size (fixed overhead) | %s B | NSIS %s B | %.2f | |" % (
            format(int(sa[0]), ","), format(int(sb[0]), ","), sa[0] / sb[0]))
    if st:
        print("| - | 32-bit stub vantor.exe | %s B | | | |" % format(int(st[0]), ","))


if __name__ == "__main__":
    main()
