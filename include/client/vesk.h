/*
 * vesk.h - client definitions shared by the server, its UDF runtime and every
 * plug-in: the type codes a column or a JSON value's tag byte holds, and the
 * export marker for a plug-in's entry points.
 */
#ifndef VESK_CLIENT_VESK_H_INCLUDED
#define VESK_CLIENT_VESK_H_INCLUDED

#ifdef __cplusplus
extern "C" {
#endif

/* Marks a plug-in's exported functions. Symbols of a shared object are
 * exported by default on Linux, so the marker expands to nothing there. */
#if defined(_WIN32)
#define DLL_EXPORT __declspec(dllexport)
#else
#define DLL_EXPORT
#endif

/* Type codes: what SUdfColumnMeta.type holds and what a JSON value's tag byte
 * holds. The numbers are part of the wire and memory format; never renumber. */
#define TSDB_DATA_TYPE_NULL       0
#define TSDB_DATA_TYPE_BOOL       1
#define TSDB_DATA_TYPE_TINYINT    2
#define TSDB_DATA_TYPE_SMALLINT   3
#define TSDB_DATA_TYPE_INT        4
#define TSDB_DATA_TYPE_BIGINT     5
#define TSDB_DATA_TYPE_FLOAT      6
#define TSDB_DATA_TYPE_DOUBLE     7
#define TSDB_DATA_TYPE_VARCHAR    8
#define TSDB_DATA_TYPE_BINARY     TSDB_DATA_TYPE_VARCHAR
#define TSDB_DATA_TYPE_TIMESTAMP  9
#define TSDB_DATA_TYPE_NCHAR      10
#define TSDB_DATA_TYPE_UTINYINT   11
#define TSDB_DATA_TYPE_USMALLINT  12
#define TSDB_DATA_TYPE_UINT       13
#define TSDB_DATA_TYPE_UBIGINT    14
#define TSDB_DATA_TYPE_JSON       15
#define TSDB_DATA_TYPE_VARBINARY  16
#define TSDB_DATA_TYPE_DECIMAL    17
#define TSDB_DATA_TYPE_BLOB       18
#define TSDB_DATA_TYPE_MEDIUMBLOB 19
#define TSDB_DATA_TYPE_GEOMETRY   20
#define TSDB_DATA_TYPE_MAX        21 /* one past the last code */

#ifdef __cplusplus
}
#endif

#endif /* VESK_CLIENT_VESK_H_INCLUDED */
