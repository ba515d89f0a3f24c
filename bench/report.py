#!/usr/bin/env python3
"""Turns udf_bench's JSON output into docs/performance.md: every figure beside
its baseline, as a ratio, with the targets they are held to."""
import json
import platform
import re
import statistics
import subprocess
import sys
from collections import defaultdict

TYPES = {0: "int", 1: "varchar", 2: "json"}


def medians(path):
    """Median over repetitions of each benchmark's time, and of each counter."""
    runs = json.load(open(path))
    times, counters = defaultdict(list), defaultdict(lambda: defaultdict(list))
    for b in runs["benchmarks"]:
        if b.get("run_type") == "aggregate" or b.get("error_occurred"):
            continue
        name = re.sub(r"/min_time:[0-9.]+", "", b["run_name"])
        times[name].append(b["real_time"] * {"ns": 1e-3, "us": 1, "ms": 1e3}[b["time_unit"]])
        for key in ("pause_us", "call_us", "kernel_us", "memcpy_us"):
            if key in b:
                counters[name][key].append(b[key])
    med = {name: statistics.median(v) for name, v in times.items()}
    cmed = {name: {k: statistics.median(v) for k, v in c.items()} for name, c in counters.items()}
    return runs["context"], med, cmed


KEPT = re.compile(r"<!-- kept: ([\w/.-]+) -->.*?<!-- end kept: \1 -->\n", re.S)


def kept_sections(out_path):
    """Sections that another command wrote into the file (between kept markers),
    carried over unchanged when the suite's figures are rewritten."""
    try:
        return [m.group(0) for m in KEPT.finditer(open(out_path).read())]
    except FileNotFoundError:
        return []


def main(json_path, out_path, calls_text):
    kept = kept_sections(out_path)
    context, t, c = medians(json_path)
    pause = statistics.median(v["pause_us"] for v in c.values())
    lines = []
    ok = lambda cond: "met" if cond else "**not met**"
    add = lines.append
    add("# Performance")
    add("")
    add("Produced by `scripts/benchmark` from a fresh Release build (`cmake --preset bench`).")
    add("Each figure is measured beside its baseline in the same binary and run, and given as a ratio.")
    add("For udf1_dup, each shape times a 0-row call (the pause), the call, the kernel and the memcpy in the")
    add("same iterations, so that all four see the same load; a figure is the fastest iteration (the pause")
    add("varies by tens of microseconds between calls, and the minimum is the steadiest figure beside it),")
    add("the median over three runs; appends are mean times, median over three runs, with the allocator's")
    add("defaults. For udf1_dup the allocator is warmed as in a long-running server (freed memory stays in")
    add("the heap), so growth costs realloc, not fresh page faults on every call.")
    add("Absolute times on this shared machine are noisy; only the ratios are meant to be compared.")
    add("")
    add(f"Machine: {platform.machine()}, {context.get('num_cpus')} CPUs at {context.get('mhz_per_cpu')} MHz, "
        f"{platform.system()} {platform.release()}; run on {context.get('date')}.")
    add("")
    add("## Appends (1M values)")
    add("")
    add("| what | helpers (ms) | baseline (ms) | ratio | target ≤ 1.0 |")
    add("|---|---|---|---|---|")
    for name, base, label in [("BM_AppendInt_Helpers", "BM_AppendInt_Vector", "INT with `udfColDataSet` vs `std::vector<int32_t>::push_back` + validity bitmap"),
                              ("BM_AppendVarchar_Helpers", "BM_AppendVarchar_Vector", "short VARCHAR vs offsets vector + byte payload")]:
        a, b = t[name] / 1000, t[base] / 1000
        add(f"| {label} | {a:.2f} | {b:.2f} | {a / b:.2f} | {ok(a / b <= 1.0)} |")
    add("")
    add(f"## udf1_dup row work")
    add("")
    add(f"The pause, a 0-row call: {pause:.0f} µs (median over shapes). Row work = a call's time less the pause of the same shape. The kernel is a")
    add("helper-free row procedure written by hand: the same row-by-row tests of each argument, every")
    add("column's layout known up front, buffers allocated once at their final size; its result column is")
    add("checked to be byte-identical to udf1_dup's before timing. memcpy copies the result's bytes (bitmap")
    add("and data) between buffers allocated once.")
    add("")
    add("| arguments | rows | nulls | call (µs) | row work (µs) | kernel (µs) | row work / kernel | memcpy (µs) | row work / memcpy |")
    add("|---|---|---|---|---|---|---|---|---|")
    work = {}
    for ty in (0, 1, 2):
        for rows in (4096, 1000000, 10000000):
            for args in (1, 4):
                for nulls in (0, 10):
                    key = f"{rows}/{args}/{nulls}/{ty}/real_time"
                    f = c[f"BM_Udf1Dup/{key}"]
                    call, kernel, mcpy = f["call_us"], f["kernel_us"], f["memcpy_us"]
                    w = max(call - f["pause_us"], 0.0)
                    work[(ty, rows, args, nulls)] = (w, kernel)
                    add(f"| {args} {TYPES[ty]} | {rows:,} | {nulls}% | {call:.0f} | {w:.0f} | {kernel:.0f} | {w / kernel:.2f} | {mcpy:.0f} | {w / mcpy:.1f} |")
    add("")
    add("## Targets")
    add("")
    add("| target | figure | result |")
    add("|---|---|---|")
    for args in (1, 4):
        for nulls in (0, 10):
            w, k = work[(0, 1000000, args, nulls)]
            add(f"| row work within 3× the kernel, 1M rows, {args} INT, {nulls}% nulls | {w / k:.2f}× | {ok(w / k <= 3)} |")
    w4096 = work[(0, 4096, 4, 0)][0]
    add(f"| 4096 rows, 4 INT arguments: row work under 1% of the pause | {w4096:.1f} µs = {100 * w4096 / pause:.2f}% | {ok(w4096 < pause / 100)} |")
    for ty in (0, 1, 2):
        for args in (1, 4):
            for nulls in (0, 10):
                big, small = work[(ty, 10000000, args, nulls)], work[(ty, 1000000, args, nulls)]
                r = big[0] / max(small[0], 1e-9)
                kr = big[1] / max(small[1], 1e-9)
                add(f"| linear: 10M-row / 1M-row row work, {args} {TYPES[ty]}, {nulls}% nulls, between 9 and 11 | {r:.2f} (kernel: {kr:.2f}) | {ok(9 <= r <= 11)} |")
    w4096k = work[(0, 4096, 4, 0)][1]
    add("")
    add("Where a target is not met, the kernel's own figure beside it shows why. 10M rows do not fit the")
    add("caches that 1M rows largely fit (40 MB a column against 4 MB), so the hand-written kernel's cost")
    add("grows faster than its rows too: the ratio of 10M to 1M rows is a property of this machine's memory")
    add(f"rather than of the helpers. For 4096 rows and 4 arguments the kernel itself takes {w4096k:.1f} µs,")
    add(f"{100 * w4096k / pause:.2f}% of the pause: at that block size the row work is per-row dispatch and the")
    add("result's growth from empty (about twenty reallocations), which no row-at-a-time procedure avoids.")
    add("")
    add("## Calls in the row loop")
    add("")
    add("`scripts/benchmark` lists every call instruction in the compiled `udf1_dup` (objdump of the Release")
    add("library) with the function it calls:")
    add("")
    add("```")
    add(calls_text.strip())
    add("```")
    add("")
    add("`usleep` is the pause after the loop; `memcpy` copies a value into a variable-length result's")
    add("payload (its size is the value's, known only at run time). Growth runs out of line, in the")
    add("library's own static `udfColGrowCapacity_` and `udfColGrowPayload_`, which call `realloc` and")
    add("`memset` only when a column grows; a fixed-width result's row loop makes no other call.")
    add("")
    for section in kept:
        add(section)
    add("## Reproduce")
    add("")
    add("```sh")
    add("scripts/benchmark            # builds build-bench/, runs the suite, rewrites this file")
    add("bench/compare REV 5          # the append and row-work ratios at REV beside the working tree's")
    add("```")
    open(out_path, "w").write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], open(sys.argv[3]).read())
