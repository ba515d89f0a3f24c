/*
 * veskudf.h - the interface between the server's UDF runtime (the host) and a
 * scalar UDF plug-in: block and column records, bitmap and value macros, and
 * the column helpers every plug-in carries inline.
 *
 * Ownership: the host allocates and frees blocks, columns and every buffer.
 * A buffer is null or a block of the C heap; the helpers replace one only
 * through realloc() and store the new pointer and length back at once, so a
 * column is always consistent when a helper returns, failed or not.
 *
 * Threads: the helpers keep no state and take no locks. A column may be read
 * by several threads at once; a column being written has one writer and no
 * readers.
 */
#ifndef VESK_LIBS_FUNCTION_VESKUDF_H_INCLUDED
#define VESK_LIBS_FUNCTION_VESKUDF_H_INCLUDED

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "vesk.h"
#include "veskerror.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef FORCE_INLINE
#define FORCE_INLINE inline __attribute__((always_inline))
#endif

#if defined(__GNUC__)
#define UDF_LIKELY(x)   __builtin_expect(!!(x), 1)
#define UDF_UNLIKELY(x) __builtin_expect(!!(x), 0)
/* A rare path kept out of the caller's loop (still static: every plug-in
 * carries its own copy); unused in a file that only reads columns. */
#define UDF_COLD_PATH_  __attribute__((noinline, cold, unused))
#else
#define UDF_LIKELY(x)   (x)
#define UDF_UNLIKELY(x) (x)
#define UDF_COLD_PATH_
#endif

/* ------------------------------------------------------------------------
 * Records
 *
 * Plain structures laid out with the natural alignment of the x86-64 Linux
 * ABI; the host passes them by pointer, so field order and types are fixed.
 * Every count, capacity and length is signed 32-bit, so each buffer holds at
 * most 2^31 - 1 bytes; how many rows that allows is under Column helpers.
 * ---------------------------------------------------------------------- */

/* Length prefix of a variable-length value, little-endian in memory. */
typedef uint16_t VarDataLenT;

typedef struct SUdfColumnMeta {
  int16_t type;      /* type code, TSDB_DATA_TYPE_* */
  int32_t bytes;     /* fixed-width columns: value size and data-area stride */
  uint8_t precision; /* carried for the host; the helpers never read it */
  uint8_t scale;     /* carried for the host; the helpers never read it */
} SUdfColumnMeta;

/* The two storage variants share storage field by field: nullBitmapLen with
 * varOffsetsLen, nullBitmap with varOffsets, dataLen with payloadLen and data
 * with payload. They are named types so that C++ sees no anonymous type
 * inside the anonymous union. */
struct SUdfFixLenCol {
  int32_t nullBitmapLen; /* bytes allocated for nullBitmap */
  char   *nullBitmap;    /* one flag per row, most significant bit first; set = null */
  int32_t dataLen;       /* bytes allocated for data */
  char   *data;          /* row r's value starts at data + bytes * r */
};

struct SUdfVarLenCol {
  int32_t  varOffsetsLen;   /* bytes allocated for varOffsets */
  int32_t *varOffsets;      /* per row: offset of its value in payload, or -1 for null */
  int32_t  payloadLen;      /* bytes of payload in use */
  char    *payload;         /* values appended one after another, never removed */
  int32_t  payloadAllocLen; /* bytes allocated for payload */
};

typedef struct SUdfColumnData {
  int32_t numOfRows; /* rows in the column; helpers raise it past the highest row written */
  int32_t rowsAlloc; /* row capacity of the bitmap or offsets (and of a fixed data area) */
  union {            /* chosen by IS_VAR_DATA_TYPE(colMeta.type) */
    struct SUdfFixLenCol fixLenCol; /* every type that is not variable-length */
    struct SUdfVarLenCol varLenCol; /* VARCHAR, NCHAR, JSON, GEOMETRY */
  };
} SUdfColumnData;

typedef struct SUdfColumn {
  SUdfColumnMeta colMeta; /* what the column holds */
  bool           hasNull; /* set once any row was marked null; helpers never clear it */
  SUdfColumnData colData; /* row count, capacity and storage */
} SUdfColumn;

typedef struct SUdfDataBlock {
  int32_t      numOfRows; /* rows in the block */
  int32_t      numOfCols; /* argument columns */
  SUdfColumn **udfCols;   /* the numOfCols argument columns, in argument order */
} SUdfDataBlock;

/* ------------------------------------------------------------------------
 * Type classification
 * ---------------------------------------------------------------------- */

/* The four types stored in varLenCol; every other code uses fixLenCol.
 * A bit test of one mask: the helpers ask this on every row. */
#define UDF_VAR_TYPE_MASK_                                                    \
  ((1u << TSDB_DATA_TYPE_VARCHAR) | (1u << TSDB_DATA_TYPE_NCHAR) |             \
   (1u << TSDB_DATA_TYPE_JSON) | (1u << TSDB_DATA_TYPE_GEOMETRY))
#define IS_VAR_DATA_TYPE(t) \
  ((uint32_t)(t) < 32u && ((UDF_VAR_TYPE_MASK_ >> (uint32_t)(t)) & 1u) != 0u)

#define IS_STR_DATA_TYPE(t) \
  (((t) == TSDB_DATA_TYPE_VARCHAR) || ((t) == TSDB_DATA_TYPE_NCHAR))

/* ------------------------------------------------------------------------
 * Variable-length values
 *
 * A VARCHAR, NCHAR or GEOMETRY value is a VarDataLenT length n followed by n
 * content bytes. Values sit back to back in a payload, so a prefix may be at
 * any address: it is always read and written byte-wise, never through a
 * VarDataLenT pointer.
 * ---------------------------------------------------------------------- */

static FORCE_INLINE VarDataLenT udfVarDataReadLen(const void *v) {
  VarDataLenT len;
  memcpy(&len, v, sizeof(len));
  return len;
}

static FORCE_INLINE void udfVarDataWriteLen(void *v, VarDataLenT len) {
  memcpy(v, &len, sizeof(len));
}

#define VARSTR_HEADER_SIZE     sizeof(VarDataLenT)
#define varDataLen(v)          udfVarDataReadLen(v)
#define varDataVal(v)          ((char *)(v) + VARSTR_HEADER_SIZE)
#define varDataTLen(v)         (sizeof(VarDataLenT) + varDataLen(v))
#define varDataCopy(dst, v)    memcpy((dst), (v), varDataTLen(v))
#define varDataLenByData(v)    varDataLen((const char *)(v) - VARSTR_HEADER_SIZE)
#define varDataSetLen(v, len)  udfVarDataWriteLen((v), (VarDataLenT)(len))

/* ------------------------------------------------------------------------
 * Null bitmap and null macros
 *
 * Row r's flag is bit 7 - (r mod 8) of byte r / 8: 0x80 of byte 0 for row 0,
 * 0x01 for row 7. The row macros take the calling helper's row argument and
 * do not check it against the column's capacity.
 * ---------------------------------------------------------------------- */

#define NBIT                (3u)
#define BitPos(n)           ((n) & ((1 << NBIT) - 1))
#define BMCharPos(bm, r)    ((bm)[(r) >> NBIT])
#define BitmapLen(n)        (((n) + ((1 << NBIT) - 1)) >> NBIT)

#define UDF_BITMAP_MASK_(row) (1u << (7u - BitPos(row)))

#define udfColDataIsNull_f(pColumn, row)                                          \
  ((((unsigned)(unsigned char)BMCharPos((pColumn)->colData.fixLenCol.nullBitmap, row) >> \
     (7u - BitPos(row))) & 1u) != 0u)
#define udfColDataSetNull_f(pColumn, row) \
  (BMCharPos((pColumn)->colData.fixLenCol.nullBitmap, row) |= (char)UDF_BITMAP_MASK_(row))
#define udfColDataSetNotNull_f(pColumn, row) \
  (BMCharPos((pColumn)->colData.fixLenCol.nullBitmap, row) &= (char)~UDF_BITMAP_MASK_(row))

#define udfColDataIsNull_var(pColumn, row)  ((pColumn)->colData.varLenCol.varOffsets[row] == -1)
#define udfColDataSetNull_var(pColumn, row) ((pColumn)->colData.varLenCol.varOffsets[row] = -1)

/* Growth factor of row capacity and of a variable-length payload. */
#define UDF_MEMORY_EXP_GROWTH 1.5

/* ------------------------------------------------------------------------
 * Column helpers
 *
 * Reading a row requires row < numOfRows of the column; writing grows the
 * capacity first. Row capacity grows from a floor of 8 by a factor of 1.5;
 * flag bytes and offsets added by growth are zeroed, data and payload bytes
 * are not.
 *
 * Limits: grown from the floor of 8, the capacity runs 8, 12, 18, ... up to
 * 1,485,738,816 rows, the last step of the sequence below 2^31; every buffer
 * stays within 2^31 - 1 bytes, so a variable-length column (4 bytes of offset
 * a row) stops at 440,218,909 rows and a fixed-width one at the last step
 * whose rowsAlloc * bytes fits. A request past these fails with
 * TSDB_CODE_OUT_OF_MEMORY before anything is resized.
 *
 * Failure: a status is TSDB_CODE_SUCCESS or negative. When growth fails the
 * column keeps its capacity and the buffer whose resizing failed, and the row
 * is not written: its flag or offset, its value, hasNull and numOfRows stay.
 *
 * Column states: a column the helpers wrote, or one the host set up empty or
 * with buffers matching rowsAlloc, is well formed. Growth and stores refuse,
 * with TSDB_CODE_UDF_INVALID_COLUMN and the column left exactly as it was,
 * the states in which they would write outside a buffer or lose rows:
 *  - growth (udfColEnsureCapacity when it must grow, and every write that
 *    needs it): rowsAlloc or numOfRows negative, numOfRows above rowsAlloc,
 *    or a buffer to be resized that is null while the column has rows
 *    (their flags, offsets or values would be lost; a null buffer of a
 *    column without rows is simply allocated, whatever its recorded length
 *    or rowsAlloc);
 *  - a variable-length store: payloadLen or payloadAllocLen negative,
 *    payloadLen above payloadAllocLen, or a null payload to be grown while
 *    payloadLen says values are in use;
 *  - a value (not a null) stored into a TSDB_DATA_TYPE_NULL column whose
 *    bytes is not 0: it has no data area to copy into. With bytes 0 the store
 *    clears the row's flag and copies nothing, as for any zero-width column.
 * These checks sit where growth or the payload's bound check already
 * branches, so appends into a well-formed column pay nothing for them. What
 * only a test on every row could catch stays the host's side of the contract:
 * buffers at least as large as rowsAlloc (and payloadAllocLen) say, non-null
 * wherever they say so; a store whose row is within the capacity goes
 * straight to the buffers.
 * ---------------------------------------------------------------------- */

/* GCC follows a value of known size into branches for other widths and types
 * that are never taken for it, and warns about reads past it there. */
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif

/* The start of the row's value. */
static FORCE_INLINE char *udfColDataGetData(const SUdfColumn *pColumn, int32_t row) {
  if (IS_VAR_DATA_TYPE(pColumn->colMeta.type)) {
    return pColumn->colData.varLenCol.payload + pColumn->colData.varLenCol.varOffsets[row];
  }
  return pColumn->colData.fixLenCol.data + (ptrdiff_t)pColumn->colMeta.bytes * row;
}

/* Whether the row is null. A JSON row is also null when its value is the JSON
 * null (tag byte TSDB_DATA_TYPE_NULL). */
static FORCE_INLINE bool udfColDataIsNull(const SUdfColumn *pColumn, int32_t row) {
  int16_t type = pColumn->colMeta.type;
  if (IS_VAR_DATA_TYPE(type)) {
    if (udfColDataIsNull_var(pColumn, row)) {
      return true;
    }
    if (type == TSDB_DATA_TYPE_JSON) {
      /* A tag is read only inside the used payload. An offset outside it
       * points at no value, so there is no JSON null to see and the row
       * reads as not null, like every other row whose offset is not -1.
       * That covers the row growth added and nothing wrote, at offset 0 of
       * an empty payload, and an offset the host left out of range. */
      int32_t offset = pColumn->colData.varLenCol.varOffsets[row];
      if (UDF_UNLIKELY(offset < 0 || offset >= pColumn->colData.varLenCol.payloadLen)) {
        return false;
      }
      return pColumn->colData.varLenCol.payload[offset] == TSDB_DATA_TYPE_NULL;
    }
    return false;
  }
  return udfColDataIsNull_f(pColumn, row);
}

/* Grows the row capacity to at least newCapacity rows.
 * Returns TSDB_CODE_SUCCESS, also when the capacity already suffices (then
 * nothing is looked at or changed); TSDB_CODE_UDF_INVALID_COLUMN for a column
 * state growth refuses (see Column states); TSDB_CODE_OUT_OF_MEMORY when
 * realloc() fails or a request is past the limits, which fails before
 * anything is resized. A fixed-width bitmap already enlarged stays enlarged
 * when the data area then fails to grow. */
static UDF_COLD_PATH_ int32_t udfColGrowCapacity_(SUdfColumn *pColumn, int32_t newCapacity);

static FORCE_INLINE int32_t udfColEnsureCapacity(SUdfColumn *pColumn, int32_t newCapacity) {
  if (UDF_LIKELY(pColumn->colData.rowsAlloc >= newCapacity)) {
    return TSDB_CODE_SUCCESS;
  }
  return udfColGrowCapacity_(pColumn, newCapacity);
}

/* The growth of udfColEnsureCapacity, out of line: inlined at every write it
 * would crowd the caller's row loop (registers, unswitching) for a path that
 * runs a few dozen times a block. */
static UDF_COLD_PATH_ int32_t udfColGrowCapacity_(SUdfColumn *pColumn, int32_t newCapacity) {
  SUdfColumnData *cd = &pColumn->colData;
  /* Growth is rare, so this is where the counts it relies on are checked:
   * a negative capacity would start the clearing before the buffer, and
   * rows between rowsAlloc and a larger numOfRows would keep stale bytes. */
  if (UDF_UNLIKELY(cd->rowsAlloc < 0 || cd->numOfRows < 0 || cd->numOfRows > cd->rowsAlloc)) {
    return TSDB_CODE_UDF_INVALID_COLUMN;
  }

  int32_t allocCapacity = cd->rowsAlloc < 8 ? 8 : cd->rowsAlloc;
  while (allocCapacity < newCapacity) {
    double next = allocCapacity * UDF_MEMORY_EXP_GROWTH;
    if (next > (double)INT32_MAX) {
      return TSDB_CODE_OUT_OF_MEMORY; /* past the last capacity the sequence reaches */
    }
    allocCapacity = (int32_t)next;
  }
  int32_t existedRows = cd->numOfRows;

  if (IS_VAR_DATA_TYPE(pColumn->colMeta.type)) {
    /* realloc() of a null array would drop the offsets of the rows that
     * exist; with no rows it is a fresh allocation and loses nothing. */
    if (UDF_UNLIKELY(cd->varLenCol.varOffsets == NULL && existedRows > 0)) {
      return TSDB_CODE_UDF_INVALID_COLUMN;
    }
    int64_t offsetsLen = (int64_t)sizeof(int32_t) * allocCapacity;
    if (offsetsLen > INT32_MAX) {
      return TSDB_CODE_OUT_OF_MEMORY;
    }
    int32_t *offsets = (int32_t *)realloc(cd->varLenCol.varOffsets, (size_t)offsetsLen);
    if (offsets == NULL) {
      return TSDB_CODE_OUT_OF_MEMORY;
    }
    cd->varLenCol.varOffsets = offsets;
    cd->varLenCol.varOffsetsLen = (int32_t)offsetsLen;
    /* Rows beyond those that exist read as not null at offset 0 until
     * written; 0 <= existedRows <= rowsAlloc < allocCapacity here. */
    memset(offsets + existedRows, 0, sizeof(int32_t) * (size_t)(allocCapacity - existedRows));
    cd->rowsAlloc = allocCapacity;
    return TSDB_CODE_SUCCESS;
  }

  bool hasDataArea = pColumn->colMeta.type != TSDB_DATA_TYPE_NULL;
  int64_t dataLen = (int64_t)allocCapacity * pColumn->colMeta.bytes;
  if (hasDataArea && (dataLen > INT32_MAX || dataLen < 0)) {
    return TSDB_CODE_OUT_OF_MEMORY;
  }
  /* realloc(p, 0) frees p and may return NULL: a zero-width area has nothing
   * to resize, so it is left alone like the NULL type's. */
  if (dataLen == 0) {
    hasDataArea = false;
  }
  /* realloc() of a null buffer would drop the flags or values of the rows
   * that exist; with no rows it is a fresh allocation and loses nothing. */
  if (UDF_UNLIKELY(existedRows > 0 &&
                   (cd->fixLenCol.nullBitmap == NULL || (hasDataArea && cd->fixLenCol.data == NULL)))) {
    return TSDB_CODE_UDF_INVALID_COLUMN;
  }

  int32_t bitmapLen = BitmapLen(allocCapacity);
  char *bitmap = (char *)realloc(cd->fixLenCol.nullBitmap, (size_t)bitmapLen);
  if (bitmap == NULL) {
    return TSDB_CODE_OUT_OF_MEMORY;
  }
  /* Clear every flag byte that holds no existing row: the bytes added by the
   * resize and any stale ones between the row count and the old capacity
   * (existedRows <= rowsAlloc, so that is where the old flags end). */
  int32_t clearFrom = BitmapLen(existedRows);
  if (clearFrom < bitmapLen) {
    memset(bitmap + clearFrom, 0, (size_t)(bitmapLen - clearFrom));
  }
  cd->fixLenCol.nullBitmap = bitmap;
  cd->fixLenCol.nullBitmapLen = bitmapLen;

  if (hasDataArea) {
    char *data = (char *)realloc(cd->fixLenCol.data, (size_t)dataLen);
    if (data == NULL) {
      return TSDB_CODE_OUT_OF_MEMORY;
    }
    cd->fixLenCol.data = data;
    cd->fixLenCol.dataLen = (int32_t)dataLen;
  }
  cd->rowsAlloc = allocCapacity;
  return TSDB_CODE_SUCCESS;
}

/* Marks the row null and sets hasNull. The row's old value bytes stay.
 * A row outside 0 .. 2^31 - 2, or a failed or refused growth, leaves the
 * column as it was. */
static FORCE_INLINE void udfColDataSetNull(SUdfColumn *pColumn, int32_t row) {
  /* row + 1 must be a valid capacity, or the capacity check would pass and
   * the flag land out of bounds. */
  if (UDF_UNLIKELY(row < 0 || row == INT32_MAX)) {
    return;
  }
  if (UDF_UNLIKELY(udfColEnsureCapacity(pColumn, row + 1) != TSDB_CODE_SUCCESS)) {
    return;
  }
  if (IS_VAR_DATA_TYPE(pColumn->colMeta.type)) {
    udfColDataSetNull_var(pColumn, row);
  } else {
    udfColDataSetNull_f(pColumn, row);
  }
  pColumn->hasNull = true;
  if (pColumn->colData.numOfRows <= row) {
    pColumn->colData.numOfRows = row + 1;
  }
}

/* The size of the variable-length value at pData for a column of this type:
 * from the length prefix, or for JSON from the tag byte. Returns -1 for a
 * JSON tag that names no JSON type, whose size cannot be known. */
static FORCE_INLINE int32_t udfColVarValueSize(int16_t type, const char *pData) {
  if (type != TSDB_DATA_TYPE_JSON) {
    return (int32_t)varDataTLen(pData);
  }
  switch ((uint8_t)pData[0]) {
    case TSDB_DATA_TYPE_NULL:
      return 1;
    case TSDB_DATA_TYPE_BOOL:
      return 2;
    case TSDB_DATA_TYPE_BIGINT:
    case TSDB_DATA_TYPE_DOUBLE:
      return 9;
    case TSDB_DATA_TYPE_NCHAR:
      return 1 + (int32_t)varDataTLen(pData + 1);
    default:
      return -1;
  }
}

/* The part of a variable-length store whose payload must grow, out of line
 * like udfColGrowCapacity_: the payload state checks (every inconsistent
 * state comes here, see udfColDataSet), the limit, the row capacity and then
 * the payload itself. needed is payloadLen + the value's size; on success the
 * row is ready to be written. */
static UDF_COLD_PATH_ int32_t udfColGrowPayload_(SUdfColumn *pColumn, int32_t row, int64_t needed) {
  struct SUdfVarLenCol *vc = &pColumn->colData.varLenCol;
  if (vc->payloadLen < 0 || vc->payloadAllocLen < 0 || vc->payloadLen > vc->payloadAllocLen) {
    return TSDB_CODE_UDF_INVALID_COLUMN;
  }
  if (needed > INT32_MAX) {
    return TSDB_CODE_OUT_OF_MEMORY;
  }
  /* realloc() of a null payload would drop the values in use; with none in
   * use it is a fresh allocation and loses nothing. */
  if (vc->payload == NULL && vc->payloadLen > 0) {
    return TSDB_CODE_UDF_INVALID_COLUMN;
  }
  int32_t code = udfColEnsureCapacity(pColumn, row + 1);
  if (code != TSDB_CODE_SUCCESS) {
    return code;
  }
  uint32_t newSize = (uint32_t)vc->payloadAllocLen;
  if (newSize <= 1) {
    newSize = 8;
  }
  while (newSize < (uint64_t)needed) {
    newSize = (uint32_t)(newSize * UDF_MEMORY_EXP_GROWTH);
  }
  /* The last step may overshoot what payloadAllocLen can record. */
  if (newSize > (uint32_t)INT32_MAX) {
    newSize = (uint32_t)INT32_MAX;
  }
  char *payload = (char *)realloc(vc->payload, newSize);
  if (payload == NULL) {
    return TSDB_CODE_OUT_OF_MEMORY;
  }
  vc->payload = payload;
  vc->payloadAllocLen = (int32_t)newSize;
  return TSDB_CODE_SUCCESS;
}

/* Stores the value at pData in the row; isNull true marks the row null like
 * udfColDataSetNull. A fixed-width column copies colMeta.bytes bytes; a
 * variable-length one appends the value's whole size to its payload.
 * Returns TSDB_CODE_SUCCESS, TSDB_CODE_OUT_OF_MEMORY when growth fails or the
 * row or payload would pass 2^31 - 1, TSDB_CODE_UDF_INVALID_VALUE for a JSON
 * value with an unknown tag, or TSDB_CODE_UDF_INVALID_COLUMN for a column
 * state it refuses (see Column states); on failure the row is not written.
 * Never changes hasNull. */
static FORCE_INLINE int32_t udfColDataSet(SUdfColumn *pColumn, uint32_t currentRow, const char *pData,
                                          bool isNull) {
  /* currentRow + 1 must be a valid capacity (see udfColDataSetNull). */
  if (UDF_UNLIKELY(currentRow >= (uint32_t)INT32_MAX)) {
    return TSDB_CODE_OUT_OF_MEMORY;
  }
  int32_t row = (int32_t)currentRow;
  SUdfColumnData *cd = &pColumn->colData;
  int16_t type = pColumn->colMeta.type;

  if (UDF_UNLIKELY(isNull)) {
    /* Only growth can fail; growing first gives its status, and then
     * udfColDataSetNull finds the capacity sufficient. */
    int32_t code = udfColEnsureCapacity(pColumn, row + 1);
    if (code != TSDB_CODE_SUCCESS) {
      return code;
    }
    udfColDataSetNull(pColumn, row);
    return TSDB_CODE_SUCCESS;
  }
  if (!IS_VAR_DATA_TYPE(type)) {
    /* A NULL-typed column has no data area: only its zero width keeps the
     * copy below from landing at a null pointer. */
    if (UDF_UNLIKELY(type == TSDB_DATA_TYPE_NULL && pColumn->colMeta.bytes != 0)) {
      return TSDB_CODE_UDF_INVALID_COLUMN;
    }
    int32_t code = udfColEnsureCapacity(pColumn, row + 1);
    if (UDF_UNLIKELY(code != TSDB_CODE_SUCCESS)) {
      return code;
    }
    /* Growth leaves new flags clear, so appends find the flag clear: testing
     * first saves a read-modify-write of the byte that every row of the same
     * byte would otherwise wait on. */
    if (UDF_UNLIKELY(udfColDataIsNull_f(pColumn, row))) {
      udfColDataSetNotNull_f(pColumn, row);
    }
    int32_t bytes = pColumn->colMeta.bytes;
    char *dst = cd->fixLenCol.data + (uint32_t)bytes * currentRow;
    /* Fixed-size copies for the common widths compile to plain moves. */
    switch (bytes) {
      case 1: memcpy(dst, pData, 1); break;
      case 2: memcpy(dst, pData, 2); break;
      case 4: memcpy(dst, pData, 4); break;
      case 8: memcpy(dst, pData, 8); break;
      default:
        if (bytes > 0) {
          memcpy(dst, pData, (size_t)bytes);
        }
        break;
    }
  } else {
    /* Size, payload state and limits first, so a bad value, a refused column
     * or an oversized payload changes nothing at all. */
    int32_t valueLen = udfColVarValueSize(type, pData);
    if (valueLen < 0) {
      return TSDB_CODE_UDF_INVALID_VALUE;
    }
    /* payloadLen read as unsigned: a negative one lands past every
     * payloadAllocLen, so the one comparison that decides whether the
     * payload must grow also sends every inconsistent payload state to the
     * checks of udfColGrowPayload_, and the append into room already there
     * pays nothing for them. */
    int64_t needed = (int64_t)(uint32_t)cd->varLenCol.payloadLen + valueLen;
    int32_t code;
    if (UDF_UNLIKELY(needed > (int64_t)cd->varLenCol.payloadAllocLen)) {
      code = udfColGrowPayload_(pColumn, row, needed);
    } else {
      code = udfColEnsureCapacity(pColumn, row + 1);
    }
    if (code != TSDB_CODE_SUCCESS) {
      return code;
    }
    cd->varLenCol.varOffsets[row] = cd->varLenCol.payloadLen;
    memcpy(cd->varLenCol.payload + cd->varLenCol.payloadLen, pData, (size_t)valueLen);
    cd->varLenCol.payloadLen += valueLen;
  }

  if (cd->numOfRows < row + 1) {
    cd->numOfRows = row + 1;
  }
  return TSDB_CODE_SUCCESS;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#ifdef __cplusplus
}
#endif

#endif /* VESK_LIBS_FUNCTION_VESKUDF_H_INCLUDED */
