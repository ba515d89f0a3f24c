/*
 * sum_ints - the sum of two INT arguments as a BIGINT, which cannot
 * overflow; null where either argument is null.
 */
#include "veskudf.h"

DLL_EXPORT int32_t sum_ints_init(void);
DLL_EXPORT int32_t sum_ints_destroy(void);
DLL_EXPORT int32_t sum_ints(SUdfDataBlock *block, SUdfColumn *resultCol);

int32_t sum_ints_init(void) { return TSDB_CODE_SUCCESS; }
int32_t sum_ints_destroy(void) { return TSDB_CODE_SUCCESS; }

int32_t sum_ints(SUdfDataBlock *block, SUdfColumn *resultCol) {
  if (block->numOfCols != 2) {
    return TSDB_CODE_UDF_INVALID_VALUE;
  }
  const SUdfColumn *a = block->udfCols[0];
  const SUdfColumn *b = block->udfCols[1];
  if (a->colMeta.type != TSDB_DATA_TYPE_INT || b->colMeta.type != TSDB_DATA_TYPE_INT) {
    return TSDB_CODE_UDF_INVALID_VALUE;
  }
  if (resultCol->colMeta.type != TSDB_DATA_TYPE_BIGINT || resultCol->colMeta.bytes != 8) {
    return TSDB_CODE_UDF_INVALID_OUTPUT_TYPE;
  }
  /* One growth for the whole block: the loop below then never reallocates,
   * and the stores inside it cannot fail. */
  int32_t code = udfColEnsureCapacity(resultCol, block->numOfRows);
  if (code != TSDB_CODE_SUCCESS) {
    return code;
  }
  for (int32_t i = 0; i < block->numOfRows; ++i) {
    if (udfColDataIsNull(a, i) || udfColDataIsNull(b, i)) {
      udfColDataSetNull(resultCol, i);
      continue;
    }
    int32_t x, y;
    memcpy(&x, udfColDataGetData(a, i), sizeof(x)); /* memcpy: no alignment assumed */
    memcpy(&y, udfColDataGetData(b, i), sizeof(y));
    int64_t sum = (int64_t)x + y;
    udfColDataSet(resultCol, (uint32_t)i, (const char *)&sum, false);
  }
  resultCol->colData.numOfRows = block->numOfRows;
  return TSDB_CODE_SUCCESS;
}
