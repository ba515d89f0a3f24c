/*
 * veskudfvalue.h - value accessors for UDF plug-ins: read a VARCHAR, NCHAR,
 * GEOMETRY or JSON row without prefix arithmetic, look up a key of a JSON
 * object's text, and store a VARCHAR, NCHAR or GEOMETRY result from a
 * pointer and a length.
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
 * JSON text: udfJsonFind looks up a top-level key of a JSON object's text
 * (the text a JSON column holds for an object, or a VARCHAR's) and gives its
 * kind and value without allocating; udfJsonString resolves a string's
 * escapes into a buffer of the caller's.
 *
 * Threads: no state and no locks, as for the helpers: one writer and no
 * readers on a column being written.
 */
#ifndef VESK_LIBS_FUNCTION_VESKUDFVALUE_H_INCLUDED
#define VESK_LIBS_FUNCTION_VESKUDFVALUE_H_INCLUDED

#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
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
 * Looking into JSON text: a top-level key of an object
 *
 * A JSON object or array has no tag of its own: it reaches a plug-in as its
 * text under the NCHAR tag (UCS-4 characters), the same bytes as a JSON
 * string holding that text. udfJsonFind reads such text, or UTF-8 text from
 * a VARCHAR column, and gives the value of one top-level key: its kind, the
 * number or bool, a string's unescaped text (udfJsonString) or a nested
 * object's or array's text, which udfJsonFind reads in turn.
 *
 * The whole text is checked (RFC 8259, strictly: no trailing text, no
 * comments, at most UDF_JSON_MAX_DEPTH levels of nesting inside a value); a
 * text that is not one well-formed object is refused, and errorAt says where.
 * Nothing is allocated and nothing is copied: the spans point into the text.
 * When a key appears more than once, its last value counts, as in parsers
 * that build a map. Cost: one pass over the text per lookup.
 * ---------------------------------------------------------------------- */

/* How a JSON text is encoded: the bytes of one code unit. */
typedef enum EUdfTextEncoding {
  UDF_TEXT_UTF8 = 1, /* VARCHAR content */
  UDF_TEXT_UCS4 = 4  /* NCHAR content, and the text of a JSON column's object or array */
} EUdfTextEncoding;

/* JSON text: len bytes at data (4 a character for UCS-4); len -1 for none. */
typedef struct SUdfJsonText {
  const char      *data;
  int32_t          len;
  EUdfTextEncoding encoding;
} SUdfJsonText;

typedef enum EUdfJsonKind {
  UDF_JSON_ABSENT = 0, /* the object has no such key */
  UDF_JSON_NULL,
  UDF_JSON_BOOL,
  UDF_JSON_NUMBER,
  UDF_JSON_STRING,
  UDF_JSON_OBJECT,
  UDF_JSON_ARRAY
} EUdfJsonKind;

/* The deepest nesting of arrays and objects inside a value. */
#define UDF_JSON_MAX_DEPTH 512

/* A value found by udfJsonFind. */
typedef struct SUdfJsonValue {
  EUdfJsonKind kind;
  bool         boolean;   /* BOOL */
  double       number;    /* NUMBER: the nearest double (an infinity beyond the range) */
  bool         isInteger; /* NUMBER written without fraction or exponent, within int64 */
  int64_t      integer;   /* NUMBER, when isInteger */
  /* The value as written, in the document's encoding: a NUMBER's, BOOL's or
   * null's characters, a STRING's content between its quotes (escapes
   * unresolved), an OBJECT's or ARRAY's whole text. */
  SUdfJsonText text;
  /* On a refusal, the code unit (a byte of UTF-8, a character of UCS-4)
   * where the text stops being well-formed JSON; -1 otherwise. */
  int32_t      errorAt;
} SUdfJsonValue;

/* The text of a non-null row: a VARCHAR row as UTF-8, an NCHAR row as UCS-4,
 * and a JSON row tagged NCHAR (an object, an array or a string) as UCS-4;
 * len -1 for any other row or type. */
static inline SUdfJsonText udfColJsonText(const SUdfColumn *pColumn, int32_t row) {
  SUdfJsonText out = {NULL, -1, UDF_TEXT_UTF8};
  int16_t type = pColumn->colMeta.type;
  if (type == TSDB_DATA_TYPE_VARCHAR || type == TSDB_DATA_TYPE_NCHAR) {
    SUdfBytes content = udfColStrValue(pColumn, row);
    out.data = content.data;
    out.len = content.len;
    out.encoding = type == TSDB_DATA_TYPE_NCHAR ? UDF_TEXT_UCS4 : UDF_TEXT_UTF8;
  } else if (type == TSDB_DATA_TYPE_JSON && udfColJsonTag(pColumn, row) == TSDB_DATA_TYPE_NCHAR) {
    SUdfBytes content = udfColJsonStr(pColumn, row);
    out.data = content.data;
    out.len = content.len;
    out.encoding = UDF_TEXT_UCS4;
  }
  return out;
}

/* A reading position in a JSON text; code units, not bytes. */
typedef struct SUdfJsonCursor_ {
  const unsigned char *data;
  int32_t              units;
  int32_t              unitSize;
  int32_t              at;
} SUdfJsonCursor_;

/* Code unit i: a byte of UTF-8 or a UCS-4 character; -1 past the end. */
static inline int64_t udfJsonUnit_(const SUdfJsonCursor_ *c, int32_t i) {
  if (i < 0 || i >= c->units) {
    return -1;
  }
  if (c->unitSize == 1) {
    return c->data[i];
  }
  const unsigned char *p = c->data + (size_t)i * 4u;
  return (int64_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}

static inline void udfJsonSkipSpace_(SUdfJsonCursor_ *c) {
  for (;;) {
    int64_t u = udfJsonUnit_(c, c->at);
    if (u != ' ' && u != '\t' && u != '\n' && u != '\r') {
      return;
    }
    ++c->at;
  }
}

static inline int32_t udfJsonHexDigit_(int64_t u) {
  if (u >= '0' && u <= '9') return (int32_t)(u - '0');
  if (u >= 'a' && u <= 'f') return (int32_t)(u - 'a' + 10);
  if (u >= 'A' && u <= 'F') return (int32_t)(u - 'A' + 10);
  return -1;
}

/* The 4 hex digits of a \u escape starting at i; -1 when malformed. */
static inline int32_t udfJsonHex4_(const SUdfJsonCursor_ *c, int32_t i) {
  int32_t v = 0;
  for (int32_t k = 0; k < 4; ++k) {
    int32_t d = udfJsonHexDigit_(udfJsonUnit_(c, i + k));
    if (d < 0) {
      return -1;
    }
    v = v * 16 + d;
  }
  return v;
}

/* The length of a well-formed UTF-8 sequence starting at i (a lead byte of
 * 0x80 or more), or 0: no overlong forms, surrogates or code points past
 * U+10FFFF. *cp gets its code point. */
static inline int32_t udfJsonUtf8Seq_(const SUdfJsonCursor_ *c, int32_t i, uint32_t *cp) {
  int64_t b0 = udfJsonUnit_(c, i);
  int32_t n = b0 >= 0xC2 && b0 <= 0xDF ? 2 : b0 >= 0xE0 && b0 <= 0xEF ? 3 : b0 >= 0xF0 && b0 <= 0xF4 ? 4 : 0;
  if (n == 0) {
    return 0;
  }
  uint32_t v = (uint32_t)b0 & (n == 2 ? 0x1Fu : n == 3 ? 0x0Fu : 0x07u);
  for (int32_t k = 1; k < n; ++k) {
    int64_t b = udfJsonUnit_(c, i + k);
    if (b < 0x80 || b > 0xBF) {
      return 0;
    }
    v = v << 6 | ((uint32_t)b & 0x3Fu);
  }
  if ((n == 3 && (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF))) || (n == 4 && (v < 0x10000 || v > 0x10FFFF))) {
    return 0;
  }
  *cp = v;
  return n;
}

/* Checks the string whose opening quote is at c->at and moves past its
 * closing quote. Returns 0, or -1 with c->at on the fault. */
static inline int32_t udfJsonScanString_(SUdfJsonCursor_ *c) {
  ++c->at;
  for (;;) {
    int64_t u = udfJsonUnit_(c, c->at);
    if (u < 0x20) {
      return -1; /* the end of the text, or a control character */
    }
    if (u == '"') {
      ++c->at;
      return 0;
    }
    if (u == '\\') {
      int64_t e = udfJsonUnit_(c, c->at + 1);
      if (e == 'u') {
        if (udfJsonHex4_(c, c->at + 2) < 0) {
          ++c->at;
          return -1;
        }
        c->at += 6;
      } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
        c->at += 2;
      } else {
        ++c->at;
        return -1;
      }
    } else if (u >= 0x80 && c->unitSize == 1) {
      uint32_t cp;
      int32_t n = udfJsonUtf8Seq_(c, c->at, &cp);
      if (n == 0) {
        return -1;
      }
      c->at += n;
    } else if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) {
      return -1; /* a UCS-4 unit that is no character */
    } else {
      ++c->at;
    }
  }
}

/* Checks the number at c->at and moves past it. Returns 0 or -1. */
static inline int32_t udfJsonScanNumber_(SUdfJsonCursor_ *c) {
  if (udfJsonUnit_(c, c->at) == '-') ++c->at;
  int64_t u = udfJsonUnit_(c, c->at);
  if (u == '0') {
    ++c->at;
  } else if (u >= '1' && u <= '9') {
    while ((u = udfJsonUnit_(c, c->at)) >= '0' && u <= '9') ++c->at;
  } else {
    return -1;
  }
  if (udfJsonUnit_(c, c->at) == '.') {
    ++c->at;
    if ((u = udfJsonUnit_(c, c->at)) < '0' || u > '9') return -1;
    while ((u = udfJsonUnit_(c, c->at)) >= '0' && u <= '9') ++c->at;
  }
  u = udfJsonUnit_(c, c->at);
  if (u == 'e' || u == 'E') {
    ++c->at;
    u = udfJsonUnit_(c, c->at);
    if (u == '+' || u == '-') ++c->at;
    if ((u = udfJsonUnit_(c, c->at)) < '0' || u > '9') return -1;
    while ((u = udfJsonUnit_(c, c->at)) >= '0' && u <= '9') ++c->at;
  }
  return 0;
}

static inline int32_t udfJsonScanWord_(SUdfJsonCursor_ *c, const char *word) {
  for (; *word != '\0'; ++word, ++c->at) {
    if (udfJsonUnit_(c, c->at) != (unsigned char)*word) {
      return -1;
    }
  }
  return 0;
}

/* Checks the value at c->at (spaces skipped before it, not after) and moves
 * past it; nested arrays and objects are followed with a stack of one bit a
 * level, so hostile nesting costs no recursion. Returns 0 or -1. */
static inline int32_t udfJsonScanValue_(SUdfJsonCursor_ *c) {
  uint64_t inObject[UDF_JSON_MAX_DEPTH / 64] = {0};
  int32_t depth = 0;
  for (;;) {
    /* A value. */
    udfJsonSkipSpace_(c);
    int64_t u = udfJsonUnit_(c, c->at);
    int32_t rc;
    if (u == '{' || u == '[') {
      if (depth == UDF_JSON_MAX_DEPTH) {
        return -1;
      }
      uint64_t bit = (uint64_t)1 << (depth % 64);
      inObject[depth / 64] = u == '{' ? inObject[depth / 64] | bit : inObject[depth / 64] & ~bit;
      ++depth;
      ++c->at;
      udfJsonSkipSpace_(c);
      int64_t next = udfJsonUnit_(c, c->at);
      if (next == (u == '{' ? '}' : ']')) {
        ++c->at;
        --depth;
        rc = 0;
      } else if (u == '{') {
        if (next != '"' || udfJsonScanString_(c) != 0) return -1;
        udfJsonSkipSpace_(c);
        if (udfJsonUnit_(c, c->at) != ':') return -1;
        ++c->at;
        continue; /* its first member's value */
      } else {
        continue; /* its first element */
      }
    } else if (u == '"') {
      rc = udfJsonScanString_(c);
    } else if (u == 't') {
      rc = udfJsonScanWord_(c, "true");
    } else if (u == 'f') {
      rc = udfJsonScanWord_(c, "false");
    } else if (u == 'n') {
      rc = udfJsonScanWord_(c, "null");
    } else {
      rc = udfJsonScanNumber_(c);
    }
    if (rc != 0) {
      return -1;
    }
    /* After a value: the next member or element, or the end of containers. */
    for (;;) {
      if (depth == 0) {
        return 0;
      }
      bool object = ((inObject[(depth - 1) / 64] >> ((depth - 1) % 64)) & 1u) != 0;
      udfJsonSkipSpace_(c);
      u = udfJsonUnit_(c, c->at);
      if (u == (object ? '}' : ']')) {
        ++c->at;
        --depth;
        continue;
      }
      if (u != ',') {
        return -1;
      }
      ++c->at;
      if (object) {
        udfJsonSkipSpace_(c);
        if (udfJsonUnit_(c, c->at) != '"' || udfJsonScanString_(c) != 0) return -1;
        udfJsonSkipSpace_(c);
        if (udfJsonUnit_(c, c->at) != ':') return -1;
        ++c->at;
      }
      break;
    }
  }
}

/* The next character of string content at *i (before end), escapes
 * resolved: a surrogate pair is one character, a lone surrogate U+FFFD. The
 * content must have passed udfJsonScanString_. */
static inline uint32_t udfJsonNextChar_(const SUdfJsonCursor_ *c, int32_t *i) {
  int64_t u = udfJsonUnit_(c, *i);
  if (u == '\\') {
    int64_t e = udfJsonUnit_(c, *i + 1);
    *i += 2;
    switch (e) {
      case 'b': return 0x08;
      case 'f': return 0x0C;
      case 'n': return 0x0A;
      case 'r': return 0x0D;
      case 't': return 0x09;
      case 'u': break;
      default: return (uint32_t)e; /* " \ / */
    }
    uint32_t cp = (uint32_t)udfJsonHex4_(c, *i);
    *i += 4;
    if (cp >= 0xD800 && cp <= 0xDBFF && udfJsonUnit_(c, *i) == '\\' && udfJsonUnit_(c, *i + 1) == 'u') {
      int32_t low = udfJsonHex4_(c, *i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        *i += 6;
        return 0x10000u + ((cp - 0xD800u) << 10) + ((uint32_t)low - 0xDC00u);
      }
    }
    return cp >= 0xD800 && cp <= 0xDFFF ? 0xFFFDu : cp;
  }
  if (u >= 0x80 && c->unitSize == 1) {
    uint32_t cp = 0xFFFD;
    int32_t n = udfJsonUtf8Seq_(c, *i, &cp);
    *i += n > 0 ? n : 1;
    return cp;
  }
  ++*i;
  return (uint32_t)u;
}

/* The next character of the caller's key (checked UTF-8, no escapes). */
static inline uint32_t udfJsonKeyChar_(const SUdfJsonCursor_ *key, int32_t *i) {
  int64_t b = udfJsonUnit_(key, *i);
  uint32_t cp = (uint32_t)b;
  *i += b < 0x80 ? 1 : udfJsonUtf8Seq_(key, *i, &cp);
  return cp;
}

/* Whether the string content [from, to) is the caller's key. */
static inline bool udfJsonKeyIs_(const SUdfJsonCursor_ *c, int32_t from, int32_t to, const SUdfJsonCursor_ *key) {
  int32_t k = 0;
  while (from < to) {
    if (k >= key->units || udfJsonNextChar_(c, &from) != udfJsonKeyChar_(key, &k)) {
      return false;
    }
  }
  return k == key->units;
}

/* A checked number's value: the nearest double, by strtod on its digits
 * rewritten as "[-]DIGITSe[-]EXP" (no decimal point, so the locale's does
 * not matter); past 768 significant digits the rest is folded into one
 * sticky digit, which keeps the rounding exact. */
static inline void udfJsonNumberValue_(const SUdfJsonCursor_ *c, int32_t from, int32_t to, SUdfJsonValue *out) {
  char buf[800];
  size_t n = 0;
  int32_t i = from;
  bool negative = udfJsonUnit_(c, i) == '-';
  if (negative) {
    buf[n++] = '-';
    ++i;
  }
  int64_t exponent = 0, intDigits = 0, leadingZeros = 0;
  bool fraction = false, significant = false, dropped = false, point = false;
  size_t kept = 0;
  uint64_t whole = 0;
  bool wholeFits = true;
  for (; i < to; ++i) {
    int64_t u = udfJsonUnit_(c, i);
    if (u == '.') {
      point = true;
      continue;
    }
    if (u == 'e' || u == 'E') {
      fraction = true;
      ++i;
      bool minus = udfJsonUnit_(c, i) == '-';
      if (udfJsonUnit_(c, i) == '-' || udfJsonUnit_(c, i) == '+') ++i;
      for (; i < to; ++i) {
        if (exponent < 1000000) exponent = exponent * 10 + (udfJsonUnit_(c, i) - '0');
      }
      if (minus) exponent = -exponent;
      break;
    }
    fraction = fraction || point;
    if (!point) {
      ++intDigits;
      uint64_t d = (uint64_t)(u - '0');
      if (whole > (UINT64_MAX - d) / 10u) wholeFits = false;
      else whole = whole * 10u + d;
    }
    if (!significant && u == '0') {
      ++leadingZeros;
      continue;
    }
    significant = true;
    if (kept < 768) {
      buf[n++] = (char)u;
      ++kept;
    } else if (u != '0') {
      dropped = true;
    }
  }
  /* value = 0.DIGITS x 10^(intDigits - leadingZeros + exponent), DIGITS being
   * the significant digits of both parts, of which `kept` are in buf. */
  int64_t scale = intDigits - leadingZeros + exponent - (int64_t)kept;
  if (dropped) {
    buf[n++] = '1';
    --scale;
  }
  if (!significant) {
    out->number = negative ? -0.0 : 0.0;
  } else {
    if (scale > 1000000) scale = 1000000;
    if (scale < -1000000) scale = -1000000;
    snprintf(buf + n, sizeof buf - n, "e%lld", (long long)scale);
    out->number = strtod(buf, NULL);
  }
  out->isInteger = !fraction && wholeFits && (negative ? whole <= (uint64_t)INT64_MAX + 1u : whole <= (uint64_t)INT64_MAX);
  if (out->isInteger) {
    out->integer = negative ? (whole == (uint64_t)INT64_MAX + 1u ? INT64_MIN : -(int64_t)whole) : (int64_t)whole;
  }
}

/* Finds the top-level key (keyLen bytes of UTF-8 at key; -1: up to a zero
 * byte) of the JSON object `text`.
 * Returns TSDB_CODE_SUCCESS with out->kind UDF_JSON_ABSENT when the object
 * has no such key, or the kind and value of its last occurrence;
 * TSDB_CODE_UDF_INVALID_VALUE when the text is not one well-formed JSON
 * object (out->errorAt says where) or the key is not valid UTF-8. */
static inline int32_t udfJsonFind(SUdfJsonText text, const char *key, int32_t keyLen, SUdfJsonValue *out) {
  SUdfJsonValue none = {UDF_JSON_ABSENT, false, 0.0, false, 0, {NULL, -1, text.encoding}, -1};
  *out = none;
  if (key == NULL || text.len < 0 || (text.data == NULL && text.len > 0) ||
      (text.encoding != UDF_TEXT_UTF8 && text.encoding != UDF_TEXT_UCS4) || text.len % (int32_t)text.encoding != 0) {
    return TSDB_CODE_UDF_INVALID_VALUE;
  }
  SUdfJsonCursor_ k = {(const unsigned char *)key, keyLen < 0 ? (int32_t)strlen(key) : keyLen, 1, 0};
  while (k.at < k.units) {
    uint32_t cp;
    int64_t b = udfJsonUnit_(&k, k.at);
    int32_t n = b < 0x80 ? 1 : udfJsonUtf8Seq_(&k, k.at, &cp);
    if (n == 0) {
      return TSDB_CODE_UDF_INVALID_VALUE;
    }
    k.at += n;
  }
  SUdfJsonCursor_ c = {(const unsigned char *)text.data, text.len / (int32_t)text.encoding, (int32_t)text.encoding, 0};
  int32_t valueFrom = -1, valueTo = -1;
  udfJsonSkipSpace_(&c);
  if (udfJsonUnit_(&c, c.at) != '{') {
    out->errorAt = c.at;
    return TSDB_CODE_UDF_INVALID_VALUE;
  }
  ++c.at;
  udfJsonSkipSpace_(&c);
  bool closed = false;
  if (udfJsonUnit_(&c, c.at) == '}') {
    ++c.at;
    closed = true;
  }
  while (!closed) {
    udfJsonSkipSpace_(&c);
    int32_t keyFrom = c.at + 1;
    if (udfJsonUnit_(&c, c.at) != '"' || udfJsonScanString_(&c) != 0) break;
    int32_t keyTo = c.at - 1;
    udfJsonSkipSpace_(&c);
    if (udfJsonUnit_(&c, c.at) != ':') break;
    ++c.at;
    udfJsonSkipSpace_(&c);
    int32_t from = c.at;
    if (udfJsonScanValue_(&c) != 0) break;
    if (udfJsonKeyIs_(&c, keyFrom, keyTo, &k)) {
      valueFrom = from;
      valueTo = c.at;
    }
    udfJsonSkipSpace_(&c);
    int64_t u = udfJsonUnit_(&c, c.at);
    if (u != ',' && u != '}') break;
    ++c.at;
    closed = u == '}';
  }
  if (!closed) {
    out->errorAt = c.at;
    return TSDB_CODE_UDF_INVALID_VALUE;
  }
  udfJsonSkipSpace_(&c);
  if (c.at != c.units) {
    out->errorAt = c.at;
    return TSDB_CODE_UDF_INVALID_VALUE;
  }
  if (valueFrom < 0) {
    return TSDB_CODE_SUCCESS;
  }
  int64_t first = udfJsonUnit_(&c, valueFrom);
  out->text.data = text.data + (size_t)valueFrom * (size_t)text.encoding;
  out->text.len = (valueTo - valueFrom) * (int32_t)text.encoding;
  switch (first) {
    case '{': out->kind = UDF_JSON_OBJECT; break;
    case '[': out->kind = UDF_JSON_ARRAY; break;
    case 'n': out->kind = UDF_JSON_NULL; break;
    case 't':
    case 'f':
      out->kind = UDF_JSON_BOOL;
      out->boolean = first == 't';
      break;
    case '"':
      out->kind = UDF_JSON_STRING;
      out->text.data += (size_t)text.encoding;
      out->text.len -= 2 * (int32_t)text.encoding;
      break;
    default:
      out->kind = UDF_JSON_NUMBER;
      udfJsonNumberValue_(&c, valueFrom, valueTo, out);
      break;
  }
  return TSDB_CODE_SUCCESS;
}

/* A STRING value's text with its escapes resolved, as UTF-8, into buf: at
 * most cap bytes, never part of a character, no terminating zero. Returns
 * the bytes the whole string takes (more than cap: it was cut short), or -1
 * for a value that is not a STRING. */
static inline int32_t udfJsonString(const SUdfJsonValue *value, char *buf, int32_t cap) {
  if (value->kind != UDF_JSON_STRING) {
    return -1;
  }
  SUdfJsonCursor_ c = {(const unsigned char *)value->text.data, value->text.len / (int32_t)value->text.encoding,
                       (int32_t)value->text.encoding, 0};
  int32_t written = 0, total = 0;
  bool full = false;
  while (c.at < c.units) {
    uint32_t cp = udfJsonNextChar_(&c, &c.at);
    unsigned char bytes[4];
    int32_t n;
    if (cp < 0x80) {
      bytes[0] = (unsigned char)cp;
      n = 1;
    } else if (cp < 0x800) {
      bytes[0] = (unsigned char)(0xC0 | cp >> 6);
      bytes[1] = (unsigned char)(0x80 | (cp & 0x3F));
      n = 2;
    } else if (cp < 0x10000) {
      bytes[0] = (unsigned char)(0xE0 | cp >> 12);
      bytes[1] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
      bytes[2] = (unsigned char)(0x80 | (cp & 0x3F));
      n = 3;
    } else {
      bytes[0] = (unsigned char)(0xF0 | cp >> 18);
      bytes[1] = (unsigned char)(0x80 | ((cp >> 12) & 0x3F));
      bytes[2] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
      bytes[3] = (unsigned char)(0x80 | (cp & 0x3F));
      n = 4;
    }
    if (!full && buf != NULL && written + n <= cap) {
      memcpy(buf + written, bytes, (size_t)n);
      written += n;
    } else {
      full = true;
    }
    total += n;
  }
  return total;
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
