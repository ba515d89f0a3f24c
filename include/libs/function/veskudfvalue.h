/*
 * veskudfvalue.h - value accessors for UDF plug-ins: read a VARCHAR, NCHAR,
 * GEOMETRY or JSON row without prefix arithmetic, and store a VARCHAR, NCHAR
 * or GEOMETRY result from a pointer and a length.
 *
 * A kit header next to the interface header (veskudf.h), which it includes;
 * the records, macros and helpers stay there. Everything here is static
 * inline C and needs only the C library.
 *
 * Reading: a view (SUdfBytes) points into the column's payload and stays
 * valid until the column is written or freed. The readers take the same
 * preconditions as udfColDataGetData: row < numOfRows, the row not null
 * (test with udfColDataIsNull first) and a column of the named type; they do
 * not check them.
 *
 * Writing: udfColDataSetStr follows the column helpers' failure rules and
 * refuses the column states they refuse. It returns TSDB_CODE_SUCCESS or a
 * negative status, and on failure the row is not written: its offset, the payload, hasNull and numOfRows stay as they
 * were. Like the helpers it ignores colMeta.bytes; udfColStrMaxLen says what
 * the column's declared width allows.
 *
 * Threads: no state and no locks, as for the helpers: one writer and no
 * readers on a column being written.
 */
#ifndef VESK_LIBS_FUNCTION_VESKUDFVALUE_H_INCLUDED
#define VESK_LIBS_FUNCTION_VESKUDFVALUE_H_INCLUDED

#include <stdbool.h>
#include <stdint.h>
#include <string.h>

#include "veskudf.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Records
 * ---------------------------------------------------------------------- */

/* Bytes inside a column: a value's content, without its prefix or tag. */
typedef struct SUdfBytes {
  const char *data; /* the first byte; may be unaligned */
  int32_t     len;  /* bytes at data; -1 when the value has no such part */
} SUdfBytes;

/* The most content bytes a value of a variable-length prefix can have. */
#define UDF_VAR_VALUE_MAX_LEN ((int32_t)UINT16_MAX)

/* Bytes of one NCHAR character (UCS-4, little-endian). */
#define UDF_NCHAR_CHAR_SIZE 4

/* ------------------------------------------------------------------------
 * VARCHAR, NCHAR and GEOMETRY values
 * ---------------------------------------------------------------------- */

/* The content of the row's value: text bytes for VARCHAR (not terminated by
 * a zero), UCS-4 characters for NCHAR (len is 4 x the characters), WKB for
 * GEOMETRY. */
static inline SUdfBytes udfColStrValue(const SUdfColumn *pColumn, int32_t row) {
  const char *value = udfColDataGetData(pColumn, row);
  SUdfBytes out;
  out.data = varDataVal(value);
  out.len = (int32_t)varDataLen(value);
  return out;
}

/* Characters of an NCHAR value's content. */
static inline int32_t udfNcharLen(SUdfBytes content) { return content.len / UDF_NCHAR_CHAR_SIZE; }

/* Character i (0 <= i < udfNcharLen) of an NCHAR value's content, a Unicode
 * code point. Read byte-wise: the content may sit at any address. */
static inline uint32_t udfNcharAt(SUdfBytes content, int32_t i) {
  const unsigned char *p = (const unsigned char *)content.data + (size_t)i * UDF_NCHAR_CHAR_SIZE;
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* The content bytes the column's declared width allows a value: colMeta.bytes
 * less the 2-byte prefix when the host declared a width (bytes > 2; for NCHAR
 * 4 bytes a character), else UDF_VAR_VALUE_MAX_LEN. */
static inline int32_t udfColStrMaxLen(const SUdfColumn *pColumn) {
  int32_t bytes = pColumn->colMeta.bytes;
  if (bytes > (int32_t)VARSTR_HEADER_SIZE && bytes - (int32_t)VARSTR_HEADER_SIZE < UDF_VAR_VALUE_MAX_LEN) {
    return bytes - (int32_t)VARSTR_HEADER_SIZE;
  }
  return UDF_VAR_VALUE_MAX_LEN;
}

/* ------------------------------------------------------------------------
 * JSON values
 *
 * A JSON value is a tag byte (a type code) and what the tag calls for:
 * nothing for TSDB_DATA_TYPE_NULL (the JSON null, which udfColDataIsNull
 * reads as a null row), one byte for BOOL, eight for BIGINT and DOUBLE, and
 * an NCHAR value (prefix and UCS-4 content) for NCHAR. The row's value must
 * be there: row < numOfRows and an offset other than -1
 * (udfColDataIsNull_var false).
 * ---------------------------------------------------------------------- */

/* The row's tag: TSDB_DATA_TYPE_NULL, _BOOL, _BIGINT, _DOUBLE or _NCHAR in a
 * well-formed column. */
static inline uint8_t udfColJsonTag(const SUdfColumn *pColumn, int32_t row) {
  return (uint8_t)udfColDataGetData(pColumn, row)[0];
}

/* The bytes after the tag: len 0 for the JSON null, 1 for BOOL, 8 for BIGINT
 * and DOUBLE, the prefixed value for NCHAR; {NULL, -1} for a tag that names
 * no JSON type. */
static inline SUdfBytes udfColJsonPayload(const SUdfColumn *pColumn, int32_t row) {
  const char *value = udfColDataGetData(pColumn, row);
  int32_t size = udfColVarValueSize(TSDB_DATA_TYPE_JSON, value);
  SUdfBytes out;
  out.data = size < 0 ? NULL : value + 1;
  out.len = size < 0 ? -1 : size - 1;
  return out;
}

/* A BOOL-tagged value. */
static inline bool udfColJsonBool(const SUdfColumn *pColumn, int32_t row) {
  return udfColDataGetData(pColumn, row)[1] != 0;
}

/* A BIGINT-tagged value. */
static inline int64_t udfColJsonBigint(const SUdfColumn *pColumn, int32_t row) {
  int64_t n;
  memcpy(&n, udfColDataGetData(pColumn, row) + 1, sizeof(n));
  return n;
}

/* A DOUBLE-tagged value. */
static inline double udfColJsonDouble(const SUdfColumn *pColumn, int32_t row) {
  double d;
  memcpy(&d, udfColDataGetData(pColumn, row) + 1, sizeof(d));
  return d;
}

/* An NCHAR-tagged value's content: UCS-4 characters (see udfNcharAt). */
static inline SUdfBytes udfColJsonStr(const SUdfColumn *pColumn, int32_t row) {
  const char *prefixed = udfColDataGetData(pColumn, row) + 1;
  SUdfBytes out;
  out.data = varDataVal(prefixed);
  out.len = (int32_t)varDataLen(prefixed);
  return out;
}

/* ------------------------------------------------------------------------
 * Storing VARCHAR, NCHAR and GEOMETRY results
 * ---------------------------------------------------------------------- */

/* Stores len content bytes from data as the row's value, prefix included, in
 * a VARCHAR, NCHAR or GEOMETRY column: the same bytes udfColDataSet would
 * append for the prefixed value, without building it first. data may point
 * into the column's own payload (to repeat a value) and may be NULL when len
 * is 0.
 * Returns TSDB_CODE_SUCCESS; TSDB_CODE_UDF_INVALID_OUTPUT_TYPE for a column
 * of another type; TSDB_CODE_UDF_INVALID_VALUE for len outside
 * 0 .. UDF_VAR_VALUE_MAX_LEN, or not a multiple of 4 for NCHAR;
 * TSDB_CODE_OUT_OF_MEMORY when growth fails or the row or payload would pass
 * 2^31 - 1; TSDB_CODE_UDF_INVALID_COLUMN for a column state the helpers
 * refuse (veskudf.h, Column states). On failure nothing is written. Never
 * changes hasNull. */
static inline int32_t udfColDataSetStr(SUdfColumn *pColumn, uint32_t row, const char *data, int32_t len) {
  int16_t type = pColumn->colMeta.type;
  SUdfColumnData *cd = &pColumn->colData;
  if (type != TSDB_DATA_TYPE_VARCHAR && type != TSDB_DATA_TYPE_NCHAR && type != TSDB_DATA_TYPE_GEOMETRY) {
    return TSDB_CODE_UDF_INVALID_OUTPUT_TYPE;
  }
  if (len < 0 || len > UDF_VAR_VALUE_MAX_LEN || (type == TSDB_DATA_TYPE_NCHAR && len % UDF_NCHAR_CHAR_SIZE != 0) ||
      (data == NULL && len != 0)) {
    return TSDB_CODE_UDF_INVALID_VALUE;
  }
  /* row + 1 must be a valid capacity, as for udfColDataSet. */
  if (row >= (uint32_t)INT32_MAX) {
    return TSDB_CODE_OUT_OF_MEMORY;
  }
  /* A source inside the payload moves with it when realloc() moves the
   * payload: keep its offset, not its address. */
  uintptr_t start = (uintptr_t)cd->varLenCol.payload;
  uintptr_t from = (uintptr_t)data;
  bool inside = data != NULL && start != 0 && from >= start && from < start + (uintptr_t)cd->varLenCol.payloadAllocLen;
  size_t sourceOffset = inside ? (size_t)(from - start) : 0;
  /* The helpers' own growth, as udfColDataSet uses it: a negative
   * payloadLen, read as unsigned, is past every payloadAllocLen, so every
   * inconsistent payload state reaches the checks of udfColGrowPayload_. */
  int64_t needed = (int64_t)(uint32_t)cd->varLenCol.payloadLen + (int64_t)VARSTR_HEADER_SIZE + len;
  int32_t code = needed > (int64_t)cd->varLenCol.payloadAllocLen ? udfColGrowPayload_(pColumn, (int32_t)row, needed)
                                                                   : udfColEnsureCapacity(pColumn, (int32_t)row + 1);
  if (code != TSDB_CODE_SUCCESS) {
    return code;
  }
  char *dst = cd->varLenCol.payload + cd->varLenCol.payloadLen;
  varDataSetLen(dst, len);
  if (len > 0) {
    const char *src = inside ? cd->varLenCol.payload + sourceOffset : data;
    /* memmove: a source in the payload may end where the new value starts. */
    memmove(varDataVal(dst), src, (size_t)len);
  }
  cd->varLenCol.varOffsets[row] = cd->varLenCol.payloadLen;
  cd->varLenCol.payloadLen = (int32_t)needed;
  if (cd->numOfRows < (int32_t)row + 1) {
    cd->numOfRows = (int32_t)row + 1;
  }
  return TSDB_CODE_SUCCESS;
}

#ifdef __cplusplus
}
#endif

#endif /* VESK_LIBS_FUNCTION_VESKUDFVALUE_H_INCLUDED */
