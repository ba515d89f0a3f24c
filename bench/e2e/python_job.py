#!/usr/bin/env python3
"""The end-to-end job with Python's csv module: each row beside 2 when every
field is non-null (not empty, not NULL, meta not the JSON null), else empty;
CSV to /dev/null. Usage: python_job.py FILE"""
import csv
import sys

with open(sys.argv[1], newline="") as source, open("/dev/null", "w", newline="") as sink:
    rows = csv.reader(source)
    out = csv.writer(sink)
    out.writerow(next(rows) + ["udf1_dup:int"])
    for row in rows:
        present = all(v != "" and v != "NULL" for v in row) and row[5] != "null"
        out.writerow(row + ["2" if present else ""])
