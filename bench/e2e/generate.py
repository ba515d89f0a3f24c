#!/usr/bin/env python3
"""Writes the end-to-end benchmark's input: sensor readings as udfrun CSV.

Usage: generate.py ROWS OUT.csv

Header read_at:timestamp,sensor_id:int,temperature:double,humidity:double,
site:varchar(32),meta:json; about 5% of rows hold one null (an empty field,
or the JSON null in meta). The same ROWS always give the same bytes.
"""
import random
import sys

SITES = ["greenhouse-north", "greenhouse-south", "cold-store", "packing-hall", "roof-array", "well-house"]
FIRMWARE = ["2.1.0", "2.1.1", "1.9.4", "3.0.0-rc1"]


def main():
    rows, path = int(sys.argv[1]), sys.argv[2]
    rng = random.Random(20261221)
    start = 1772352000000  # 2026-03-01T08:00:00Z
    metas = ['"{""unit"":""C"",""fw"":""%s"",""cal"":%d}"' % (fw, cal) for fw in FIRMWARE for cal in range(8)]
    with open(path, "w", newline="") as out:
        out.write("read_at:timestamp,sensor_id:int,temperature:double,humidity:double,site:varchar(32),meta:json\n")
        chunk = []
        for i in range(rows):
            ts = "2026-%02d-%02dT%02d:%02d:%02d.%03dZ" % (
                3 + i // 2592000 % 9, 1 + i // 86400 % 28, i // 3600 % 24, i // 60 % 60, i % 60, i % 1000)
            fields = [ts, str(100 + i % 500), "%.2f" % rng.uniform(-10, 35), "%.1f" % rng.uniform(5, 95),
                      SITES[i % len(SITES)], metas[i % len(metas)]]
            if rng.random() < 0.05:
                k = rng.randrange(1, 6)
                fields[k] = "null" if k == 5 else ""
            chunk.append(",".join(fields))
            if len(chunk) == 10000:
                out.write("\n".join(chunk) + "\n")
                chunk = []
        if chunk:
            out.write("\n".join(chunk) + "\n")


if __name__ == "__main__":
    main()
