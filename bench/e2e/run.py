#!/usr/bin/env python3
"""The end-to-end benchmark: one job (read the CSV, apply udf1_dup's rule to
every row, write CSV to /dev/null) done by udfrun and by the tools users would
pick instead, timed side by side: every tool once per round, rounds
interleaved, the median of the rounds reported.

Then the same against DuckDB on other shapes of input (generate.py's
shapes: a user's export of the same columns, one int column, four
varchar(64) columns, one JSON column), with the goals for each shape.

Usage: run.py BUILD_DIR NODE_DIR DATA_DIR OUT.md [--rounds N] [--shapes LIST] [ROWS ...]
  BUILD_DIR  a Release build with udfrun, udf1_dup and udf_no_pause
  NODE_DIR   where @duckdb/node-api is installed (node_modules inside)
  DATA_DIR   generated inputs are kept here between runs
  --shapes   comma-separated shapes to run on the largest ROWS (default
             export,int,varchar,json; "none" for none)
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROUNDS = 3
SHAPES = ["export", "int", "varchar", "json"]
SHAPE_NAMES = {
    "e2e": "the sensor file (udfrun's own forms)",
    "export": "the sensor file as a user's export",
    "int": "one int column",
    "varchar": "4 × varchar(64)",
    "json": "one JSON column of ~300 bytes",
}


def measure(command):
    """Wall seconds, peak RSS in MB and CPU seconds (user + system) of a shell command."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        subprocess.run(["/usr/bin/time", "-f", "%e %M %U %S", "-o", report.name, "sh", "-c", command],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wall, rss_kb, user, system = report.read().split()[-4:]
    return float(wall), int(rss_kb) / 1024, float(user) + float(system)


def main():
    build, node_dir, data_dir, out_path = sys.argv[1:5]
    rest = sys.argv[5:]
    rounds, shapes = ROUNDS, SHAPES
    while rest and rest[0].startswith("--"):
        if rest[0] == "--rounds":
            rounds = int(rest[1])
        elif rest[0] == "--shapes":
            shapes = [] if rest[1] == "none" else rest[1].split(",")
        else:
            sys.exit(f"run.py: unknown option {rest[0]}")
        rest = rest[2:]
    sizes = [int(r) for r in rest] or [1_000_000, 10_000_000]
    cores = os.cpu_count()
    udfrun = f"{build}/runner/udfrun"
    dup = f"{build}/udf1_dup/libudf1_dup.so"
    no_pause = f"{build}/tests/libudf_no_pause.so"
    os.makedirs(data_dir, exist_ok=True)
    shutil.copy(f"{HERE}/duckdb_job.mjs", node_dir)

    tools = [
        ("cat", "cat {f} > /dev/null"),
        ("udfrun + udf1_dup, defaults", f"{udfrun} {dup} {{f}} --format csv -q > /dev/null"),
        ("udfrun + udf1_dup, defaults, gzip input", f"{udfrun} {dup} {{g}} --format csv -q > /dev/null"),
        (f"udfrun + udf1_dup, --threads {cores}", f"{udfrun} {dup} {{f}} --format csv -q --threads {cores} > /dev/null"),
        ("udfrun + udf1_dup, --serial", f"{udfrun} {dup} {{f}} --format csv -q --serial > /dev/null"),
        ("udfrun + udf_no_pause, defaults", f"{udfrun} {no_pause} {{f}} --format csv -q > /dev/null"),
        ("udfrun + udf_no_pause, --workers 1", f"{udfrun} {no_pause} {{f}} --format csv -q --workers 1 > /dev/null"),
        ("DuckDB, 1 thread", f"node {node_dir}/duckdb_job.mjs {{f}} 1"),
        ("DuckDB, default threads", f"node {node_dir}/duckdb_job.mjs {{f}}"),
        ("Python csv module", f"python3 {HERE}/python_job.py {{f}}"),
        ("SQLite: CSV import + query", f"{HERE}/sqlite_job.sh {{f}}"),
    ]

    # Against the database on every shape: the wall at defaults (udf1_dup,
    # which pauses in each call), and udf_no_pause's CPU at defaults and with
    # one worker.
    shape_tools = [
        ("udfrun + udf1_dup, defaults", f"{udfrun} {dup} {{f}} --format csv -q > /dev/null"),
        ("udfrun + udf_no_pause, defaults", f"{udfrun} {no_pause} {{f}} --format csv -q > /dev/null"),
        ("udfrun + udf_no_pause, --workers 1", f"{udfrun} {no_pause} {{f}} --format csv -q --workers 1 > /dev/null"),
        ("DuckDB, 1 thread", f"node {node_dir}/duckdb_job.mjs {{f}} 1"),
        ("DuckDB, default threads", f"node {node_dir}/duckdb_job.mjs {{f}}"),
    ]

    def generated(shape, rows):
        path = f"{data_dir}/sensors-{rows}.csv" if shape == "e2e" else f"{data_dir}/{shape}-{rows}.csv"
        if not os.path.exists(path):
            subprocess.run([sys.executable, f"{HERE}/generate.py", str(rows), path + ".part", shape], check=True)
            os.rename(path + ".part", path)
        return path

    results = {}  # (rows, tool) -> [(wall, rss, cpu)]
    shape_results = {}  # (shape, tool) -> [(wall, rss, cpu)]
    files = {}
    for rows in sizes:
        path = generated("e2e", rows)
        files[rows] = path
        if not os.path.exists(path + ".gz"):
            subprocess.run(f"gzip -c {path} > {path}.gz.part && mv {path}.gz.part {path}.gz", shell=True, check=True)
    big = max(sizes)
    shape_files = {shape: generated(shape, big) for shape in shapes}
    load_before = os.getloadavg()
    loads = []  # the 1-minute load after each round
    for round_ in range(rounds):
        for rows in sizes:
            for name, command in tools:
                command = command.format(f=files[rows], g=files[rows] + ".gz")
                results.setdefault((rows, name), []).append(measure(command))
                print(f"round {round_ + 1}, {rows} rows, {name}: {results[(rows, name)][-1]}", file=sys.stderr)
        for shape in shapes:
            for name, command in shape_tools:
                shape_results.setdefault((shape, name), []).append(measure(command.format(f=shape_files[shape])))
                print(f"round {round_ + 1}, {shape}, {name}: {shape_results[(shape, name)][-1]}", file=sys.stderr)
        loads.append(os.getloadavg()[0])

    load_after = os.getloadavg()

    def median(rows, name, field):
        return statistics.median(r[field] for r in results[(rows, name)])

    lines = [
        "# End-to-end performance of udfrun",
        "",
        "Generated by `scripts/benchmark` (`bench/e2e/run.py`); do not edit by hand.",
        "",
        "One job, done by each tool: read a CSV of sensor readings (header",
        "`read_at:timestamp,sensor_id:int,temperature:double,humidity:double,site:varchar(32),meta:json`,",
        "about 5% of rows with a null, made by `bench/e2e/generate.py`), give every row 2 when all its",
        "values are non-null and null otherwise (udf1_dup's rule; a CASE expression in SQL), and write",
        "CSV to /dev/null. Each tool ran once per round, the rounds interleaved, "
        f"{rounds} rounds; the figures are medians. Machine: {cores} cores, shared with other work, so",
        "compare figures within one table rather than across runs. Peak RSS is the largest resident",
        "set of the command's processes; CPU is user + system time; MB are 10^6 bytes of CSV input",
        "(for the gzip row, of the CSV it holds: `gzip -6` of the same file).",
        "",
        f"Load average (1, 5, 15 minutes) at the start: {load_before[0]:.1f}, {load_before[1]:.1f}, "
        f"{load_before[2]:.1f}; at the end: {load_after[0]:.1f}, {load_after[1]:.1f}, {load_after[2]:.1f}; "
        f"1-minute load after each round: {', '.join(f'{x:.1f}' for x in loads)}.",
        "",
        "Reproduce: `scripts/benchmark --e2e` (or `python3 bench/e2e/run.py build-e2e build-e2e/node "
        "build-e2e/data docs/performance-end-to-end.md` after it has built and installed once).",
        "",
    ]
    for rows in sizes:
        size_mb = os.path.getsize(files[rows]) / 1e6
        duck = median(rows, "DuckDB, default threads", 0)
        lines += [f"## {rows:,} rows ({size_mb:,.0f} MB)", "",
                  "| tool | wall (s) | wall ÷ DuckDB default | peak RSS (MB) | CPU (s) | input MB per CPU-second |",
                  "|---|---|---|---|---|---|"]
        for name, _ in tools:
            wall, rss, cpu = (median(rows, name, k) for k in range(3))
            lines.append(f"| {name} | {wall:.2f} | {wall / duck:.2f}× | {rss:.0f} | {cpu:.2f} | "
                         f"{size_mb / cpu if cpu > 0 else float('inf'):,.0f} |")
        lines.append("")

    big, small = max(sizes), min(sizes)
    size_mb = os.path.getsize(files[big]) / 1e6
    duck = median(big, "DuckDB, default threads", 0)
    default = median(big, "udfrun + udf1_dup, defaults", 0)
    threaded = median(big, f"udfrun + udf1_dup, --threads {cores}", 0)
    rss_default = median(big, "udfrun + udf1_dup, defaults", 1)
    rss_threaded = median(big, f"udfrun + udf1_dup, --threads {cores}", 1)
    rss_small = median(small, "udfrun + udf1_dup, defaults", 1)
    efficiency = size_mb / median(big, "udfrun + udf_no_pause, --workers 1", 2)
    gzip = median(big, "udfrun + udf1_dup, defaults, gzip input", 0)
    duck_efficiency = size_mb / median(big, "DuckDB, 1 thread", 2)

    def verdict(ok):
        return "met" if ok else "**missed**"

    lines += [f"## Targets, on the {big:,}-row file", "",
              "| target | figure | |", "|---|---|---|",
              f"| udfrun, defaults: wall ≤ 1.0× DuckDB at its default threads | {default / duck:.2f}× "
              f"({default:.2f} s vs {duck:.2f} s) | {verdict(default <= duck)} |",
              f"| udfrun, `--threads {cores}`: wall ≤ 0.5× DuckDB at its default threads | {threaded / duck:.2f}× "
              f"({threaded:.2f} s) | {verdict(threaded <= 0.5 * duck)} |",
              f"| peak RSS ≤ 128 MB (defaults; `--threads {cores}`) | {rss_default:.0f} MB; {rss_threaded:.0f} MB | "
              f"{verdict(max(rss_default, rss_threaded) <= 128)} |",
              f"| peak RSS at {big:,} rows within 1.1× of {small:,} rows (defaults) | {rss_default / rss_small:.2f}× "
              f"({rss_default:.0f} MB vs {rss_small:.0f} MB) | {verdict(rss_default <= 1.1 * rss_small)} |",
              f"| gzip input: wall ≤ 1.2× plain (defaults) | {gzip / default:.2f}× ({gzip:.2f} s vs {default:.2f} s) | "
              f"{verdict(gzip <= 1.2 * default)} |",
              f"| input MB per CPU-second, udf_no_pause (no pause), `--workers 1`, ≥ 2× DuckDB at 1 thread | "
              f"{efficiency:,.0f} vs {duck_efficiency:,.0f} ({efficiency / duck_efficiency:.2f}×) | "
              f"{verdict(efficiency >= 2 * duck_efficiency)} |",
              ""]

    # The goals on every shape: the sensor file, from the runs above, and
    # the other shapes.
    def shape_median(shape, name, field):
        if shape == "e2e":
            return median(big, name, field)
        return statistics.median(r[field] for r in shape_results[(shape, name)])

    goal_rows = []
    for shape in ["e2e"] + shapes:
        path = files[big] if shape == "e2e" else shape_files[shape]
        mb = os.path.getsize(path) / 1e6
        one = shape_median(shape, "udfrun + udf_no_pause, --workers 1", 2)
        duck_one = shape_median(shape, "DuckDB, 1 thread", 2)
        wall = shape_median(shape, "udfrun + udf1_dup, defaults", 0)
        duck_wall = shape_median(shape, "DuckDB, default threads", 0)
        cpu = shape_median(shape, "udfrun + udf_no_pause, defaults", 2)
        rss = max(shape_median(shape, name, 1) for name in
                  ("udfrun + udf1_dup, defaults", "udfrun + udf_no_pause, defaults",
                   "udfrun + udf_no_pause, --workers 1"))
        want = 3 if shape == "e2e" else 2
        efficiency = (mb / one) / (mb / duck_one)
        goal_rows.append(
            f"| {SHAPE_NAMES[shape]} ({mb:,.0f} MB) | {mb / one:,.0f} vs {mb / duck_one:,.0f}: {efficiency:.2f}× "
            f"(≥ {want}×: {verdict(efficiency >= want)}) | {wall / duck_wall:.2f}× ({wall:.2f} s vs {duck_wall:.2f} s; "
            f"{verdict(wall <= 0.5 * duck_wall)}) | {cpu / one:.2f}× ({cpu:.2f} s vs {one:.2f} s; "
            f"{verdict(cpu <= 1.5 * one)}) | {rss:.0f} ({verdict(rss <= 128)}) |")
    lines += [f"## Goals on every shape, {big:,} rows", "",
              "udfrun against DuckDB on each shape of input made by `bench/e2e/generate.py`, the same job. "
              "MB per CPU-second: udf_no_pause with `--workers 1` against DuckDB at 1 thread. Wall: udf1_dup "
              "(1 ms pause a call) at defaults against DuckDB at its default threads. CPU: udf_no_pause at "
              "defaults against `--workers 1`. Peak RSS: the largest of those udfrun runs.", "",
              "| shape | MB per CPU-second, `--workers 1` vs DuckDB 1 thread | wall at defaults vs DuckDB defaults "
              "(≤ 0.5×) | CPU at defaults vs `--workers 1` (≤ 1.5×) | peak RSS, MB (≤ 128) |",
              "|---|---|---|---|---|"] + goal_rows + [""]
    if shapes:
        lines += [f"### The other shapes, {big:,} rows", "",
                  "| shape | tool | wall (s) | peak RSS (MB) | CPU (s) | input MB per CPU-second |",
                  "|---|---|---|---|---|---|"]
        for shape in shapes:
            mb = os.path.getsize(shape_files[shape]) / 1e6
            for name, _ in shape_tools:
                wall, rss, cpu = (shape_median(shape, name, k) for k in range(3))
                lines.append(f"| {shape} | {name} | {wall:.2f} | {rss:.0f} | {cpu:.2f} | "
                             f"{mb / cpu if cpu > 0 else float('inf'):,.0f} |")
        lines.append("")
    with open(out_path, "w") as out:
        out.write("\n".join(lines))


if __name__ == "__main__":
    main()
