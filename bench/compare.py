#!/usr/bin/env python3
"""Prints bench/compare's table: for each side, the median over rounds of the
append ratios (helpers / std::vector) and of udf1_dup's row work / kernel."""
import json
import re
import statistics
import sys
from collections import defaultdict

TYPES = {0: "int", 1: "varchar", 2: "json"}


def ratios(paths):
    """Per round, each figure's ratio; then the median over rounds."""
    per = defaultdict(list)
    for path in paths:
        t, c = {}, {}
        for b in json.load(open(path))["benchmarks"]:
            if b.get("run_type") == "aggregate" or b.get("error_occurred"):
                continue
            name = re.sub(r"/min_time:[0-9.]+", "", b["run_name"])
            t[name] = b["real_time"]
            if "call_us" in b:
                c[name] = b
        if "BM_AppendInt_Helpers" in t:
            per["append INT, helpers / vector"].append(t["BM_AppendInt_Helpers"] / t["BM_AppendInt_Vector"])
            per["append VARCHAR, helpers / vector"].append(t["BM_AppendVarchar_Helpers"] / t["BM_AppendVarchar_Vector"])
            per["append INT, helpers (ms for 1M rows)"].append(t["BM_AppendInt_Helpers"])
            if "BM_AppendInt_BareVector" in t:
                per["append INT, helpers / bare vector (values and flag bytes)"].append(
                    t["BM_AppendInt_Helpers"] / t["BM_AppendInt_BareVector"])
        for name, b in sorted(c.items()):
            rows, args, nulls, ty = (int(x) for x in name.split("/")[1:5])
            work = max(b["call_us"] - b["pause_us"], 0.0)
            per[f"udf1_dup row work / kernel, {rows:,} rows, {args} {TYPES[ty]}, {nulls}% nulls"].append(
                work / b["kernel_us"])
    return {k: statistics.median(v) for k, v in per.items()}, len(paths)


def main(argv):
    rev, rest = argv[0], argv[1:]
    split = rest.index("--")
    before, n = ratios(rest[:split])
    after, _ = ratios(rest[split + 1:])
    print(f"| figure (median of {n} rounds, run in turns) | {rev} | working tree | after / before |")
    print("|---|---|---|---|")
    for k in after:
        b = f"{before[k]:.2f}" if k in before else "-"
        ratio = f"{after[k] / before[k]:.2f}" if k in before else "-"
        print(f"| {k} | {b} | {after[k]:.2f} | {ratio} |")


if __name__ == "__main__":
    main(sys.argv[1:])
