/*
 * udf_magic_json_key - a planted fault behind one JSON key, for the
 * coverage-guided fuzzer: for a JSON object (stored as its text), the
 * number of its "key": pairs at any depth; 0 for other values, null for
 * null. When one key is "wrenlatch" it overwrites that key's first letter in
 * its argument, which a function must leave alone.
 */
#include <stdint.h>
#include <string.h>

#include "veskudf.h"

/* The key after its opening quote, with its closing quote and the colon, in
 * the value's own encoding (UCS-4), compared as one block. */
static const uint32_t kKey[] = {'w', 'r', 'e', 'n', 'l', 'a', 't', 'c', 'h', '"', ':'};
enum { kKeyLength = sizeof kKey / sizeof kKey[0] };

DLL_EXPORT int32_t udf_magic_json_key_init(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_magic_json_key_destroy(void) { return TSDB_CODE_SUCCESS; }

/* The code point at i of the UCS-4 text. */
static uint32_t at(const char *text, int32_t i) {
  uint32_t c;
  __builtin_memcpy(&c, text + 4 * i, 4);
  return c;
}

DLL_EXPORT int32_t udf_magic_json_key(SUdfDataBlock *block, SUdfColumn *resultCol) {
  if (block->numOfCols != 1 || block->udfCols[0]->colMeta.type != TSDB_DATA_TYPE_JSON) {
    return TSDB_CODE_UDF_INVALID_VALUE;
  }
  SUdfColumn *json = block->udfCols[0];
  /* Every row first, so that marking one null cannot fail. */
  if (udfColEnsureCapacity(resultCol, block->numOfRows) != TSDB_CODE_SUCCESS) return TSDB_CODE_OUT_OF_MEMORY;
  for (int32_t i = 0; i < block->numOfRows; ++i) {
    if (udfColDataIsNull(json, i)) {
      udfColDataSetNull(resultCol, i);
      continue;
    }
    char *value = udfColDataGetData(json, i);
    int32_t keys = 0;
    if ((uint8_t)value[0] == TSDB_DATA_TYPE_NCHAR) {
      char *text = varDataVal(value + 1);
      int32_t n = varDataLen(value + 1) / 4;
      if (n > 0 && at(text, 0) == '{') {
        /* Each string followed by a colon is a key. */
        for (int32_t p = 1; p < n; ++p) {
          if (at(text, p) != '"') continue;
          int32_t start = p + 1, end = start;
          if (n - start >= kKeyLength && memcmp(text + 4 * start, kKey, sizeof kKey) == 0) text[4 * start] = 'W';
          while (end < n && at(text, end) != '"') end += at(text, end) == '\\' ? 2 : 1;
          if (end + 1 < n && at(text, end + 1) == ':') ++keys;
          p = end;
        }
      }
    }
    if (udfColDataSet(resultCol, (uint32_t)i, (const char *)&keys, false) != 0) return TSDB_CODE_OUT_OF_MEMORY;
  }
  resultCol->colData.numOfRows = block->numOfRows;
  return TSDB_CODE_SUCCESS;
}
