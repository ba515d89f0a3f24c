// The end-to-end job in DuckDB: read the CSV, apply the CASE expression that
// matches udf1_dup (2 where every argument is non-null, null otherwise; the
// JSON null counts as null), write CSV to /dev/null.
// Usage: node duckdb_job.mjs FILE [THREADS]
import { DuckDBInstance } from '@duckdb/node-api';

const [file, threads] = process.argv.slice(2);
const instance = await DuckDBInstance.create(':memory:', threads ? { threads: String(threads) } : {});
const connection = await instance.connect();
const names = ['read_at', 'sensor_id', 'temperature', 'humidity', 'site', 'meta'];
const types = "{'read_at':'TIMESTAMP','sensor_id':'INTEGER','temperature':'DOUBLE','humidity':'DOUBLE'," +
              "'site':'VARCHAR','meta':'JSON'}";
const allPresent = names.map((n) => `${n} IS NOT NULL`).join(' AND ') + " AND meta::VARCHAR <> 'null'";
await connection.run(
  `COPY (SELECT *, CASE WHEN ${allPresent} THEN 2 END AS udf1_dup
         FROM read_csv('${file.replace(/'/g, "''")}', header = true,
                       names = [${names.map((n) => `'${n}'`).join(',')}], types = ${types}))
   TO '/dev/null' (FORMAT CSV, HEADER)`);
