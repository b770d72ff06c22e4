#!/usr/bin/env python3
"""Turns the benchmarks' JSON output into the table of bench/README.md.

Each row is one operation at a full store: the median of its runs, the median of its
baseline measured in the same run, their ratio and the target. With --check, a missed
target makes the exit status 1.
"""
import argparse
import glob
import json
import os
import re
import statistics
import sys

US, MS, S, MB = 1e-6, 1e-3, 1.0, "MB"

# (label, benchmark, baseline, checks). A check is ("time", seconds), ("ratio", factor),
# ("growth", other benchmark, factor: at most factor times that one), ("mb", megabytes),
# ("pct", percent) or ("none",: a count that must be 0). A counter named after the
# benchmark ("name:counter") is megabytes when it ends in _MB, milliseconds in _ms, a
# percentage in _pct, and a plain count otherwise.
# {n} is the number of samples of a full store, {lines} the lines of a long console.
SECTIONS = [
    ("One status frame, end to end (baseline: a bare decode of the frame)", [
        ("console off, empty store", "Frame/ConsoleOff/EmptyStore", "Frame/Decode",
         [("time", 50 * US)]),
        ("console off, store nearly full", "Frame/ConsoleOff/NearlyFullStore", "Frame/Decode",
         [("time", 50 * US), ("growth", "Frame/ConsoleOff/EmptyStore", 1.5)]),
        ("console off, console of {lines} lines", "Frame/ConsoleOff/LongConsole", "Frame/Decode",
         [("time", 50 * US), ("growth", "Frame/ConsoleOff/EmptyStore", 1.5)]),
        ("console off, empty store, journal on", "Frame/ConsoleOff/EmptyStore/Journal",
         "Frame/Decode", [("time", 100 * US), ("growth", "Frame/ConsoleOff/EmptyStore", 2)]),
        ("console off, store nearly full, journal on", "Frame/ConsoleOff/NearlyFullStore/Journal",
         "Frame/Decode",
         [("time", 100 * US), ("growth", "Frame/ConsoleOff/NearlyFullStore", 2)]),
        ("journal: a second of 10,000 frames written and synced to the disk",
         "Journal/DurableSecond", None, []),
        ("journal: longest wait of a sample for the disk", "Journal/WorstDelay", None, []),
        ("journal: longest wait of a sample for the disk, each sync 100 ms slower",
         "Journal/WorstDelay/SlowSync", None, [("time", 1 * S)]),
        ("console on, empty store", "Frame/ConsoleOn/EmptyStore", "Frame/Decode", []),
        ("console on, store nearly full", "Frame/ConsoleOn/NearlyFullStore", "Frame/Decode",
         [("growth", "Frame/ConsoleOn/EmptyStore", 1.5)]),
        ("console on, console of {lines} lines", "Frame/ConsoleOn/LongConsole", "Frame/Decode",
         [("growth", "Frame/ConsoleOn/EmptyStore", 1.5)]),
    ]),
    ("Sample log of {n} samples (baselines: the same bytes read, written once, preformatted; "
     "the workbook library alone)", [
        ("load + replay, console not ticked", "Files/LoadAndReplay/ConsoleOff",
         "Files/LoadBaseline", [("time", 1 * S), ("ratio", 10)]),
        ("load + replay, console ticked", "Files/LoadAndReplay/ConsoleOn",
         "Files/LoadBaseline", []),
        ("load + replay, console not ticked, journal off", "Files/LoadAndReplay/ConsoleOff/NoJournal",
         "Files/LoadBaseline", []),
        ("load: read, check, into the store", "Files/Load", "Files/LoadBaseline", []),
        ("journal of the whole store, at the first sample after a load", "Files/JournalCopy",
         "Files/SaveBaseline", []),
        ("save", "Files/Save", "Files/SaveBaseline", [("ratio", 2)]),
        ("CSV export", "Files/Csv", "Files/CsvBaseline", [("ratio", 5)]),
        ("workbook export", "Files/Workbook", "Files/WorkbookBaseline", [("ratio", 1.2)]),
        ("workbook export, memory above the start", "Files/Workbook:peak_MB",
         "Files/WorkbookBaseline:peak_MB", []),
    ]),
    ("Trend chart, {n} points (baseline: the charting component alone, same points and pen)", [
        ("full redraw from the store", "Chart/Redraw", "Chart/RedrawPlain", [("time", 50 * MS)]),
        ("replot at full range, line width 1", "Chart/Replot/Width1", "Chart/ReplotPlain/Width1",
         [("time", 50 * MS)]),
        ("replot at full range, line width 2", "Chart/Replot/Width2", "Chart/ReplotPlain/Width2",
         [("time", 50 * MS)]),
        ("replot at full range, line width 10", "Chart/Replot/Width10",
         "Chart/ReplotPlain/Width10", [("time", 50 * MS)]),
        ("replot while panning, 1,000 samples wide", "Chart/Panning/1000",
         "Chart/PanningPlain/1000", [("time", 16 * MS)]),
        ("replot while panning, 100,000 samples wide", "Chart/Panning/100000",
         "Chart/PanningPlain/100000", [("time", 16 * MS)]),
        ("replot while panning, the whole store wide", "Chart/Panning/1000000",
         "Chart/PanningPlain/1000000", [("time", 16 * MS)]),
    ]),
    ("Sample table, {n} rows (baselines: the window on an empty store; a repaint in place)", [
        ("open and show the first rows", "Table/Open", "Table/OpenEmpty", [("time", 200 * MS)]),
        ("jump to the last row", "Table/JumpToLastRow", "Table/RepaintRows", [("time", 50 * MS)]),
        ("scroll one page", "Table/ScrollOnePage", "Table/RepaintRows", []),
        ("replot the small curve", "Table/ReplotCurve", None, []),
    ]),
    ("Console (baseline: formatting the line alone)", [
        ("append one line, empty console", "Console/Append/Empty", "Console/FormatLine", []),
        ("append one line, {lines} lines", "Console/Append/LongConsole", "Console/FormatLine",
         [("growth", "Console/Append/Empty", 1.5)]),
        ("append one line on screen, empty console", "Console/AppendShown/Empty",
         "Console/FormatLine", []),
        ("append one line on screen, {lines} lines", "Console/AppendShown/LongConsole",
         "Console/FormatLine", [("growth", "Console/AppendShown/Empty", 1.5)]),
    ]),
    ("Calibration records, 10,000 instruments and 100,000 calibrations; fewer in the short "
     "mode (baseline: a bare SELECT of the same rows, or the number's update alone)", [
        ("due list, SQLite", "Records/Due/SQLite", "Records/DueSelect/SQLite",
         [("time", 200 * MS)]),
        ("one instrument's history, SQLite", "Records/History/SQLite",
         "Records/HistorySelect/SQLite", [("time", 200 * MS)]),
        ("issue a certificate, SQLite", "Records/Issue/SQLite", "Records/IssueSelect/SQLite",
         [("time", 50 * MS)]),
        ("due list, PostgreSQL", "Records/Due/PostgreSQL", "Records/DueSelect/PostgreSQL",
         [("time", 200 * MS)]),
        ("one instrument's history, PostgreSQL", "Records/History/PostgreSQL",
         "Records/HistorySelect/PostgreSQL", [("time", 200 * MS)]),
        ("issue a certificate, PostgreSQL", "Records/Issue/PostgreSQL",
         "Records/IssueSelect/PostgreSQL", [("time", 50 * MS)]),
    ]),
    ("Batch of sixteen transmitters on pseudo-terminals, each sampled every 500 ms with its "
     "journal, then all in the batch window read every 500 ms (baseline: one transmitter "
     "alone)", [
        ("request to reading on the panel, median", "Batch/Sampling/16", "Batch/Sampling/1",
         [("time", 100 * MS), ("ratio", 2)]),
        ("request to reading on the panel, 99th percentile", "Batch/Sampling/16:p99_ms",
         "Batch/Sampling/1:p99_ms", [("time", 100 * MS)]),
        ("CPU of the terminal, share of one core", "Batch/Sampling/16:cpu_pct",
         "Batch/Sampling/1:cpu_pct", [("pct", 25)]),
        ("frames lost", "Batch/Sampling/16:lost", "Batch/Sampling/1:lost", [("none",)]),
        ("batch window at a bath point: tick to the unit's row shown, median",
         "Batch/Window/16", "Batch/Window/1", [("time", 100 * MS), ("ratio", 2)]),
        ("batch window at a bath point: tick to the unit's row shown, 99th percentile",
         "Batch/Window/16:p99_ms", "Batch/Window/1:p99_ms", [("time", 100 * MS)]),
        ("batch window at a bath point: CPU of the terminal, share of one core",
         "Batch/Window/16:cpu_pct", "Batch/Window/1:cpu_pct", [("pct", 25)]),
    ]),
    ("Resident memory, one process each (baselines: the bare bytes; the terminal on an empty "
     "store)", [
        ("store of {n} samples", "Memory/Store:resident_MB", "Memory/StoreBaseline:resident_MB",
         [("mb", 40)]),
        ("eight stores of 1,000,000 samples holding 1,000 each", "Memory/EightStores:resident_MB",
         "Memory/EightStoresBaseline:resident_MB", [("mb", 40)]),
        ("terminal peak: full store loaded, plotted, table shown", "Memory/Terminal:peak_MB",
         "Memory/TerminalEmpty:peak_MB", [("mb", 200)]),
        ("console holding {lines} lines", "Memory/Console:resident_MB",
         "Memory/ConsoleBaseline:resident_MB", []),
    ]),
]

UNIT = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def load_runs(folder):
    """Benchmark name -> list of runs (dicts with seconds and counters)."""
    runs = {}
    for path in sorted(glob.glob(os.path.join(folder, "*.json"))):
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
        for b in data.get("benchmarks", []):
            if b.get("run_type", "iteration") != "iteration":
                continue
            name = re.sub(r"/(iterations:\d+|real_time|manual_time)", "", b["run_name"])
            run = dict(b)
            if b.get("error_occurred"):
                run["error"] = b.get("error_message", "error")
            else:
                run["seconds"] = b["real_time"] * UNIT[b["time_unit"]]
            runs.setdefault(name, []).append(run)
    return runs


class Value:
    def __init__(self, number=None, memory=False, error=None, kind="time"):
        self.number, self.error = number, error
        self.kind = "mb" if memory else kind

    def text(self):
        if self.error:
            return "error: " + self.error
        if self.number is None:
            return "-"
        if self.kind == "mb":
            return f"{self.number:.1f} MB"
        if self.kind == "pct":
            return f"{self.number:.2g} %"
        if self.kind == "count":
            return f"{self.number:g}"
        x = self.number
        for unit, scale in (("s", 1.0), ("ms", 1e-3), ("µs", 1e-6)):
            if x >= scale:
                return f"{x / scale:.3g} {unit}"
        return f"{x / 1e-9:.3g} ns"


def median_of(runs, key):
    """key is "name" (seconds) or "name:counter" (a counter, in MB)."""
    if key is None:
        return Value()
    name, _, counter = key.partition(":")
    found = runs.get(name)
    if not found:
        return Value(error="not run")
    errors = [r["error"] for r in found if "error" in r]
    if errors:
        return Value(error=errors[0])
    field = counter or "seconds"
    number = statistics.median(r[field] for r in found)
    if counter.endswith("_MB"):
        return Value(number, memory=True)
    if counter.endswith("_ms"):
        return Value(number / 1000)
    if counter.endswith("_pct"):
        return Value(number, kind="pct")
    if counter:
        return Value(number, kind="count")
    return Value(number)


def ratio_text(ratio):
    if ratio is None:
        return "-"
    return f"{ratio:.2f}×" if ratio < 100 else f"{ratio:,.0f}×"


def target_text(check, labels):
    kind = check[0]
    if kind == "time":
        return "< " + Value(check[1]).text()
    if kind == "ratio":
        return f"≤ {check[1]:g}×"
    if kind == "growth":
        return f"≤ {check[2]:g}× \"{labels[check[1]]}\""
    if kind == "pct":
        return f"< {check[1]:g} %"
    if kind == "none":
        return "0"
    return f"< {check[1]:g} MB"


def passes(check, value, ratio, runs):
    kind = check[0]
    if value.error or value.number is None:
        return False
    if kind in ("time", "mb", "pct"):
        return value.number < check[1]
    if kind == "none":
        return value.number == 0
    if kind == "ratio":
        return ratio is not None and ratio <= check[1]
    other = median_of(runs, check[1])
    return not other.error and value.number <= check[2] * other.number


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("folder", help="where the benchmarks wrote their JSON files")
    parser.add_argument("--samples", type=int, required=True)
    parser.add_argument("--check", action="store_true", help="judge the targets")
    args = parser.parse_args()

    runs = load_runs(args.folder)
    names = {"n": f"{args.samples:,}", "lines": f"{5 * args.samples:,}"}
    labels = {bench: label.format(**names) for _, rows in SECTIONS
              for label, bench, _, _ in rows}
    missed = []
    out = []
    head = "| operation | median | baseline | ratio | target |"
    rule = "|---|---:|---:|---:|---|"
    if args.check:
        head += " met |"
        rule += ":-:|"
    for title, rows in SECTIONS:
        out += ["", f"**{title.format(**names)}**", "", head, rule]
        for label, bench, baseline, checks in rows:
            value = median_of(runs, bench)
            base = median_of(runs, baseline)
            ratio = None
            if value.number is not None and base.number:
                ratio = value.number / base.number
            line = (f"| {labels[bench]} | {value.text()} | {base.text()} | "
                    f"{ratio_text(ratio)} | "
                    f"{', '.join(target_text(c, labels) for c in checks) or '-'} |")
            if args.check:
                ok = all(passes(c, value, ratio, runs) for c in checks)
                if not ok:
                    missed.append(labels[bench])
                line += f" {('yes' if ok else '**no**') if checks else ''} |"
            elif value.error:
                missed.append(labels[bench])
            out.append(line)
    print("\n".join(out).lstrip("\n"))
    if missed:
        print("\nNot met: " + "; ".join(missed) if args.check else
              "\nFailed: " + "; ".join(missed), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
