#!/usr/bin/env python3
"""The end-to-end job's udfrun commands (run.py's, on the sensor file) with two
or more builds of udfrun, interleaved: each round runs every command once with
each build, the order of the builds rotated from command to command, so that a
change of load on a shared machine falls on all of them alike. Prints the
medians of wall and CPU (user + system) seconds, with each build's ratio to
the first.

Usage: compare_builds.py CSV ROUNDS NAME=BUILD_DIR ...
  CSV        generate.py's sensor file (CSV.gz beside it, for the gzip command)
  BUILD_DIR  a build with udfrun, udf1_dup and udf_no_pause
"""
import os
import statistics
import subprocess
import sys
import tempfile


def commands(build, csv):
    udfrun = f"{build}/runner/udfrun"
    dup = f"{build}/udf1_dup/libudf1_dup.so"
    no_pause = f"{build}/tests/libudf_no_pause.so"
    cores = os.cpu_count()
    return [
        ("udf1_dup, defaults", f"{udfrun} {dup} {csv} --format csv -q > /dev/null"),
        ("udf1_dup, defaults, gzip input", f"{udfrun} {dup} {csv}.gz --format csv -q > /dev/null"),
        (f"udf1_dup, --threads {cores}", f"{udfrun} {dup} {csv} --format csv -q --threads {cores} > /dev/null"),
        ("udf1_dup, --serial", f"{udfrun} {dup} {csv} --format csv -q --serial > /dev/null"),
        ("udf_no_pause, defaults", f"{udfrun} {no_pause} {csv} --format csv -q > /dev/null"),
        ("udf_no_pause, --workers 1", f"{udfrun} {no_pause} {csv} --format csv -q --workers 1 > /dev/null"),
    ]


def measure(command):
    """Wall and CPU (user + system) seconds of a shell command."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        subprocess.run(["/usr/bin/time", "-f", "%e %U %S", "-o", report.name, "sh", "-c", command],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wall, user, system = report.read().split()[-3:]
    return float(wall), float(user) + float(system)


def main():
    if len(sys.argv) < 5 or not all("=" in a for a in sys.argv[3:]):
        sys.exit(__doc__)
    csv, rounds = sys.argv[1], int(sys.argv[2])
    builds = [a.split("=", 1) for a in sys.argv[3:]]
    names = [name for name, _ in builds]
    per_build = [commands(build, csv) for _, build in builds]
    times = {}
    for r in range(rounds):
        for i, (label, _) in enumerate(per_build[0]):
            k = (r + i) % len(builds)
            for j in list(range(k, len(builds))) + list(range(k)):
                times.setdefault((label, names[j]), []).append(measure(per_build[j][i][1]))
    print(f"{rounds} rounds, interleaved; medians of wall and CPU seconds; ratios to {names[0]}")
    print("| command | " + " | ".join(f"wall {n}" for n in names) + " | " + " | ".join(f"CPU {n}" for n in names) + " |")
    print("|---" * (1 + 2 * len(names)) + "|")
    for label, _ in per_build[0]:
        cells = []
        for field in (0, 1):
            medians = [statistics.median(t[field] for t in times[(label, n)]) for n in names]
            cells += [f"{m:.2f}" + ("" if j == 0 else f" ({m / medians[0]:.3f}×)") for j, m in enumerate(medians)]
        print(f"| {label} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
