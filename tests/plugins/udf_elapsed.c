/*
 * udf_elapsed - a planted fault behind a wide range of times: the
 * milliseconds from its first TIMESTAMP argument to its second, as a BIGINT,
 * null for null. It traps, as a build with -ftrapv would, when the
 * difference does not fit in 64 bits: only times far outside the years
 * 0000-9999 get there.
 */
#include <stdint.h>

#include "veskudf.h"

DLL_EXPORT int32_t udf_elapsed_init(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_elapsed_destroy(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_elapsed(SUdfDataBlock *block, SUdfColumn *resultCol) {
  if (block->numOfCols != 2) return TSDB_CODE_UDF_INVALID_VALUE;
  const SUdfColumn *from = block->udfCols[0], *to = block->udfCols[1];
  /* Every row first, so that marking one null cannot fail. */
  if (udfColEnsureCapacity(resultCol, block->numOfRows) != TSDB_CODE_SUCCESS) return TSDB_CODE_OUT_OF_MEMORY;
  for (int32_t i = 0; i < block->numOfRows; ++i) {
    if (udfColDataIsNull(from, i) || udfColDataIsNull(to, i)) {
      udfColDataSetNull(resultCol, i);
      continue;
    }
    int64_t a, b, elapsed;
    __builtin_memcpy(&a, udfColDataGetData(from, i), 8);
    __builtin_memcpy(&b, udfColDataGetData(to, i), 8);
    if (__builtin_sub_overflow(b, a, &elapsed)) __builtin_trap();
    if (udfColDataSet(resultCol, (uint32_t)i, (const char *)&elapsed, false) != 0) return TSDB_CODE_OUT_OF_MEMORY;
  }
  resultCol->colData.numOfRows = block->numOfRows;
  return TSDB_CODE_SUCCESS;
}
