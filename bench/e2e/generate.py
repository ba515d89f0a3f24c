#!/usr/bin/env python3
"""Writes the end-to-end benchmark's inputs as udfrun CSV.

Usage: generate.py ROWS OUT.csv [SHAPE]

SHAPE (default e2e):
  e2e      sensor readings as udfrun writes them: header
           read_at:timestamp,sensor_id:int,temperature:double,humidity:double,
           site:varchar(32),meta:json; about 5% of rows hold one null (an empty
           field, or the JSON null in meta)
  export   the same six columns as a user's export would write them:
           timestamps without a fraction, some varchar fields empty ("" in
           CSV), short JSON with a space after each colon
  int      one int column
  varchar  four varchar(64) columns
  json     one json column of about 300 bytes a value, no two alike
The same ROWS and SHAPE always give the same bytes.
"""
import random
import sys

SITES = ["greenhouse-north", "greenhouse-south", "cold-store", "packing-hall", "roof-array", "well-house"]
FIRMWARE = ["2.1.0", "2.1.1", "1.9.4", "3.0.0-rc1"]
WORDS = ["alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india", "juliett",
         "kilo", "lima", "mike", "november", "oscar", "papa", "quebec", "romeo", "sierra", "tango"]
SENSORS_HEADER = "read_at:timestamp,sensor_id:int,temperature:double,humidity:double,site:varchar(32),meta:json"


def timestamp(i, fraction):
    day = "2026-%02d-%02dT%02d:%02d:%02d" % (3 + i // 2592000 % 9, 1 + i // 86400 % 28, i // 3600 % 24,
                                            i // 60 % 60, i % 60)
    return day + (".%03dZ" % (i % 1000) if fraction else "Z")


def e2e_rows(rows, rng):
    metas = ['"{""unit"":""C"",""fw"":""%s"",""cal"":%d}"' % (fw, cal) for fw in FIRMWARE for cal in range(8)]
    for i in range(rows):
        fields = [timestamp(i, True), str(100 + i % 500), "%.2f" % rng.uniform(-10, 35), "%.1f" % rng.uniform(5, 95),
                  SITES[i % len(SITES)], metas[i % len(metas)]]
        if rng.random() < 0.05:
            k = rng.randrange(1, 6)
            fields[k] = "null" if k == 5 else ""
        yield ",".join(fields)


def export_rows(rows, rng):
    metas = ['"{""fw"": ""%s"", ""ok"": %s}"' % (fw, ok) for fw in FIRMWARE for ok in ("true", "false")]
    for i in range(rows):
        site = SITES[i % len(SITES)] if rng.random() >= 0.1 else '""'
        fields = [timestamp(i * 7, False), str(100 + i % 500), "%.2f" % rng.uniform(-10, 35),
                  "%.1f" % rng.uniform(5, 95), site, metas[i % len(metas)]]
        if rng.random() < 0.05:
            k = rng.randrange(1, 6)
            fields[k] = "null" if k == 5 else ""
        yield ",".join(fields)


def int_rows(rows, rng):
    for _ in range(rows):
        yield str(rng.randrange(-100000, 2000000)) if rng.random() >= 0.05 else ""


def varchar_rows(rows, rng):
    for _ in range(rows):
        yield ",".join("-".join(rng.choice(WORDS) for _ in range(rng.randrange(2, 12)))[:64] for _ in range(4))


def json_rows(rows, rng):
    for i in range(rows):
        tags = ",".join('""%s""' % rng.choice(WORDS) for _ in range(6))
        readings = ",".join("%.3f" % rng.uniform(-50, 50) for _ in range(12))
        doc = ('{""id"":%d,""device"":""%s-%s-%04d"",""tags"":[%s],""readings"":[%s],'
               '""status"":{""ok"":%s,""code"":%d,""note"":""%s %s""}}') % (
            i, rng.choice(WORDS), rng.choice(WORDS), rng.randrange(10000), tags, readings,
            "true" if rng.random() < 0.9 else "false", rng.randrange(1000), rng.choice(WORDS), rng.choice(WORDS))
        yield '"' + doc + '"'


SHAPES = {
    "e2e": (SENSORS_HEADER, e2e_rows),
    "export": (SENSORS_HEADER, export_rows),
    "int": ("value:int", int_rows),
    "varchar": ("a:varchar(64),b:varchar(64),c:varchar(64),d:varchar(64)", varchar_rows),
    "json": ("doc:json", json_rows),
}


def main():
    rows, path = int(sys.argv[1]), sys.argv[2]
    header, make = SHAPES[sys.argv[3] if len(sys.argv) > 3 else "e2e"]
    rng = random.Random(20261221)
    with open(path, "w", newline="") as out:
        out.write(header + "\n")
        chunk = []
        for line in make(rows, rng):
            chunk.append(line)
            if len(chunk) == 10000:
                out.write("\n".join(chunk) + "\n")
                chunk = []
        if chunk:
            out.write("\n".join(chunk) + "\n")


if __name__ == "__main__":
    main()
