/*
 * udf_exact_double - a planted fault behind one exact double, kept in the
 * plug-in's read-only data as compilers keep such constants: its DOUBLE
 * argument times two, null for null, but for exactly 6.0625 it writes
 * through a null pointer.
 */
#include "veskudf.h"

DLL_EXPORT int32_t udf_exact_double_init(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_exact_double_destroy(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_exact_double(SUdfDataBlock *block, SUdfColumn *resultCol) {
  if (block->numOfCols != 1 || block->udfCols[0]->colMeta.type != TSDB_DATA_TYPE_DOUBLE) {
    return TSDB_CODE_UDF_INVALID_VALUE;
  }
  const SUdfColumn *x = block->udfCols[0];
  /* Every row first, so that marking one null cannot fail. */
  if (udfColEnsureCapacity(resultCol, block->numOfRows) != TSDB_CODE_SUCCESS) return TSDB_CODE_OUT_OF_MEMORY;
  for (int32_t i = 0; i < block->numOfRows; ++i) {
    if (udfColDataIsNull(x, i)) {
      udfColDataSetNull(resultCol, i);
      continue;
    }
    double v;
    __builtin_memcpy(&v, udfColDataGetData(x, i), 8);
    if (v == 6.0625) {
      volatile char *nowhere = 0;
      *nowhere = 1;
    }
    double twice = v * 2;
    if (udfColDataSet(resultCol, (uint32_t)i, (const char *)&twice, false) != 0) return TSDB_CODE_OUT_OF_MEMORY;
  }
  resultCol->colData.numOfRows = block->numOfRows;
  return TSDB_CODE_SUCCESS;
}
