/*
 * udf_constant_kinds - read-only data of each kind the constant reader
 * takes, for its test: a float compared with (0.375f), a table of integers,
 * and a word kept as UCS-4, as NCHAR text holds it. For a FLOAT and an
 * NCHAR argument: 1 when the float is 0.375 or the text is "spigot", or
 * the float's whole part is its entry of the table; 0 otherwise, null for
 * null.
 */
#include <stdint.h>
#include <string.h>

#include "veskudf.h"

static const uint32_t kWide[] = {'s', 'p', 'i', 'g', 'o', 't'};
static const int64_t kTable[] = {-917, 48611, 7340033};

DLL_EXPORT int32_t udf_constant_kinds_init(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_constant_kinds_destroy(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_constant_kinds(SUdfDataBlock *block, SUdfColumn *resultCol) {
  if (block->numOfCols != 2) return TSDB_CODE_UDF_INVALID_VALUE;
  const SUdfColumn *f = block->udfCols[0], *s = block->udfCols[1];
  if (udfColEnsureCapacity(resultCol, block->numOfRows) != TSDB_CODE_SUCCESS) return TSDB_CODE_OUT_OF_MEMORY;
  for (int32_t i = 0; i < block->numOfRows; ++i) {
    if (udfColDataIsNull(f, i) || udfColDataIsNull(s, i)) {
      udfColDataSetNull(resultCol, i);
      continue;
    }
    float x;
    memcpy(&x, udfColDataGetData(f, i), 4);
    const char *text = udfColDataGetData(s, i);
    int32_t hit = x == 0.375f || (varDataLen(text) == sizeof kWide && memcmp(varDataVal(text), kWide, sizeof kWide) == 0);
    /* Indexed by the value, so the table stays in memory. */
    hit |= (int64_t)x == kTable[(uint32_t)(int32_t)x % 3];
    if (udfColDataSet(resultCol, (uint32_t)i, (const char *)&hit, false) != 0) return TSDB_CODE_OUT_OF_MEMORY;
  }
  resultCol->colData.numOfRows = block->numOfRows;
  return TSDB_CODE_SUCCESS;
}
