// The end-to-end job in DuckDB: read the CSV, apply the CASE expression that
// matches udf1_dup (2 where every argument is non-null, null otherwise; the
// JSON null counts as null), write CSV to /dev/null. The columns and their
// types come from the file's udfrun header (name:type,...).
// Usage: node duckdb_job.mjs FILE [THREADS]
import { openSync, readSync, closeSync } from 'node:fs';
import { DuckDBInstance } from '@duckdb/node-api';

const [file, threads] = process.argv.slice(2);
const fd = openSync(file, 'r');
const head = Buffer.alloc(4096);
const got = readSync(fd, head, 0, head.length, 0);
closeSync(fd);
const header = head.subarray(0, got).toString('utf8').split('\n')[0].replace(/\r$/, '');
const sqlTypes = { timestamp: 'TIMESTAMP', int: 'INTEGER', bigint: 'BIGINT', double: 'DOUBLE', json: 'JSON' };
const columns = header.split(',').map((field) => {
  const at = field.lastIndexOf(':');
  const type = field.slice(at + 1).replace(/\(.*\)$/, '');
  return { name: field.slice(0, at), type: sqlTypes[type] ?? 'VARCHAR' };
});
const quote = (s) => `'${s.replace(/'/g, "''")}'`;
const ident = (s) => `"${s.replace(/"/g, '""')}"`;
const types = `{${columns.map((c) => `${quote(c.name)}:'${c.type}'`).join(',')}}`;
const allPresent = columns
  .map((c) => `${ident(c.name)} IS NOT NULL` + (c.type === 'JSON' ? ` AND ${ident(c.name)}::VARCHAR <> 'null'` : ''))
  .join(' AND ');
const instance = await DuckDBInstance.create(':memory:', threads ? { threads: String(threads) } : {});
const connection = await instance.connect();
await connection.run(
  `COPY (SELECT *, CASE WHEN ${allPresent} THEN 2 END AS udf1_dup
         FROM read_csv(${quote(file)}, header = true,
                       names = [${columns.map((c) => quote(c.name)).join(',')}], types = ${types}))
   TO '/dev/null' (FORMAT CSV, HEADER)`);
