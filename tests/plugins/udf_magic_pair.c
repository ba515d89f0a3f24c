/*
 * udf_magic_pair - a planted fault behind one exact pair of 32-bit values,
 * for the coverage-guided fuzzer: a + b for every row, null where either is
 * null, but a write to an address with no memory when a is 1729374017 and b
 * is -2093451871 in the same row.
 */
#include <stdint.h>

#include "veskudf.h"

DLL_EXPORT int32_t udf_magic_pair_init(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_magic_pair_destroy(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_magic_pair(SUdfDataBlock *block, SUdfColumn *resultCol) {
  if (block->numOfCols != 2) return TSDB_CODE_UDF_INVALID_VALUE;
  const SUdfColumn *a = block->udfCols[0], *b = block->udfCols[1];
  /* Every row first, so that marking one null cannot fail. */
  if (udfColEnsureCapacity(resultCol, block->numOfRows) != TSDB_CODE_SUCCESS) return TSDB_CODE_OUT_OF_MEMORY;
  for (int32_t i = 0; i < block->numOfRows; ++i) {
    if (udfColDataIsNull(a, i) || udfColDataIsNull(b, i)) {
      udfColDataSetNull(resultCol, i);
      continue;
    }
    int32_t x = *(const int32_t *)udfColDataGetData(a, i);
    int32_t y = *(const int32_t *)udfColDataGetData(b, i);
    if (x == 1729374017 && y == -2093451871) {
      *(volatile int *)(uintptr_t)16 = 1;
    }
    int32_t sum = (int32_t)((uint32_t)x + (uint32_t)y);
    if (udfColDataSet(resultCol, (uint32_t)i, (const char *)&sum, false) != 0) return TSDB_CODE_OUT_OF_MEMORY;
  }
  resultCol->colData.numOfRows = block->numOfRows;
  return TSDB_CODE_SUCCESS;
}
