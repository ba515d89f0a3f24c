/*
 * udf_magic_dependent - a planted fault behind two dependent comparisons of
 * 64-bit arguments, for the coverage-guided fuzzer: a xor b for every row,
 * null where either is null, but when a is 7348196523017441123 and b is
 * a * 5 + 2654435769 (wrapping), it reports one row fewer than the block has.
 */
#include <stdint.h>

#include "veskudf.h"

DLL_EXPORT int32_t udf_magic_dependent_init(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_magic_dependent_destroy(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_magic_dependent(SUdfDataBlock *block, SUdfColumn *resultCol) {
  if (block->numOfCols != 2) return TSDB_CODE_UDF_INVALID_VALUE;
  const SUdfColumn *a = block->udfCols[0], *b = block->udfCols[1];
  int32_t rows = block->numOfRows;
  /* Every row first, so that marking one null cannot fail. */
  if (udfColEnsureCapacity(resultCol, block->numOfRows) != TSDB_CODE_SUCCESS) return TSDB_CODE_OUT_OF_MEMORY;
  for (int32_t i = 0; i < block->numOfRows; ++i) {
    if (udfColDataIsNull(a, i) || udfColDataIsNull(b, i)) {
      udfColDataSetNull(resultCol, i);
      continue;
    }
    int64_t x = *(const int64_t *)udfColDataGetData(a, i);
    int64_t y = *(const int64_t *)udfColDataGetData(b, i);
    if (x == 7348196523017441123LL) {
      if ((uint64_t)y == (uint64_t)x * 5u + 2654435769u) rows = block->numOfRows - 1;
    }
    int64_t mixed = x ^ y;
    if (udfColDataSet(resultCol, (uint32_t)i, (const char *)&mixed, false) != 0) return TSDB_CODE_OUT_OF_MEMORY;
  }
  resultCol->colData.numOfRows = rows;
  return TSDB_CODE_SUCCESS;
}
