/*
 * udf_keeps_null_flags - a planted fault: a fixed-width result's values are
 * stored straight into its data area, without clearing the row's null flag,
 * relying on the cleared flags of an empty column. A column whose rows were
 * null before the call keeps them null.
 */
#include <string.h>

#include "veskudf.h"

extern "C" {
DLL_EXPORT int32_t udf_keeps_null_flags_init(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_keeps_null_flags_destroy(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_keeps_null_flags(SUdfDataBlock *block, SUdfColumn *resultCol) {
  if (IS_VAR_DATA_TYPE(resultCol->colMeta.type) || resultCol->colMeta.bytes != 4) {
    return TSDB_CODE_UDF_INVALID_OUTPUT_TYPE;
  }
  if (udfColEnsureCapacity(resultCol, block->numOfRows) != TSDB_CODE_SUCCESS) return TSDB_CODE_OUT_OF_MEMORY;
  int32_t two = 2;
  for (int32_t i = 0; i < block->numOfRows; ++i) {
    bool isNull = false;
    for (int32_t j = 0; j < block->numOfCols && !isNull; ++j) isNull = udfColDataIsNull(block->udfCols[j], i);
    if (isNull) {
      udfColDataSetNull(resultCol, i);
    } else {
      memcpy(resultCol->colData.fixLenCol.data + 4 * i, &two, 4);
    }
  }
  resultCol->colData.numOfRows = block->numOfRows;
  return TSDB_CODE_SUCCESS;
}
}
