/*
 * udf_half - half of a DOUBLE, as a DOUBLE (null for null): a function whose
 * result type is not udfrun's default, refused with
 * TSDB_CODE_UDF_INVALID_OUTPUT_TYPE when the result column is another type.
 */
#include "veskudf.h"

DLL_EXPORT int32_t udf_half_init(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_half_destroy(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_half(SUdfDataBlock *block, SUdfColumn *resultCol) {
  if (block->numOfCols != 1 || block->udfCols[0]->colMeta.type != TSDB_DATA_TYPE_DOUBLE) {
    return TSDB_CODE_UDF_INVALID_VALUE;
  }
  if (resultCol->colMeta.type != TSDB_DATA_TYPE_DOUBLE) return TSDB_CODE_UDF_INVALID_OUTPUT_TYPE;
  const SUdfColumn *x = block->udfCols[0];
  if (udfColEnsureCapacity(resultCol, block->numOfRows) != TSDB_CODE_SUCCESS) return TSDB_CODE_OUT_OF_MEMORY;
  for (int32_t i = 0; i < block->numOfRows; ++i) {
    if (udfColDataIsNull(x, i)) {
      udfColDataSetNull(resultCol, i);
      continue;
    }
    double half;
    __builtin_memcpy(&half, udfColDataGetData(x, i), sizeof half);
    half /= 2;
    if (udfColDataSet(resultCol, (uint32_t)i, (const char *)&half, false) != 0) return TSDB_CODE_OUT_OF_MEMORY;
  }
  resultCol->colData.numOfRows = block->numOfRows;
  return TSDB_CODE_SUCCESS;
}
