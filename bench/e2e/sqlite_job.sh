#!/usr/bin/env bash
# The end-to-end job in SQLite: import the CSV into an in-memory table, then
# select each row beside the CASE expression, CSV to /dev/null.
# Usage: sqlite_job.sh FILE
set -euo pipefail
sqlite3 :memory: <<SQL
CREATE TABLE t(read_at, sensor_id, temperature, humidity, site, meta);
.import --csv --skip 1 '$1' t
.mode csv
.output /dev/null
SELECT *, CASE WHEN read_at <> '' AND sensor_id <> '' AND temperature <> '' AND humidity <> '' AND site <> ''
                    AND meta <> '' AND meta <> 'null' THEN 2 END AS udf1_dup FROM t;
SQL
