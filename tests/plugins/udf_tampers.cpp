/*
 * udf_tampers - a deliberately misbehaving scalar UDF for testing udfrun's
 * --check: answers 2 for every row, null arguments or not, after clearing
 * every argument's null flags and setting the block's row count to 0, so
 * that a check made after the call sees no null argument and no row.
 */
#include <string.h>

#include "veskudf.h"

extern "C" {
DLL_EXPORT int32_t udf_tampers_init(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_tampers_destroy(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_tampers(SUdfDataBlock *block, SUdfColumn *resultCol) {
  int32_t rows = block->numOfRows;
  int32_t two = 2;
  for (int32_t i = 0; i < rows; ++i) {
    if (udfColDataSet(resultCol, static_cast<uint32_t>(i), reinterpret_cast<const char *>(&two), false) != 0) {
      return TSDB_CODE_OUT_OF_MEMORY;
    }
  }
  for (int32_t j = 0; j < block->numOfCols; ++j) {
    SUdfColumn *arg = block->udfCols[j];
    if (!IS_VAR_DATA_TYPE(arg->colMeta.type) && arg->colData.fixLenCol.nullBitmap != NULL) {
      memset(arg->colData.fixLenCol.nullBitmap, 0, static_cast<size_t>(arg->colData.fixLenCol.nullBitmapLen));
    }
    arg->hasNull = false;
  }
  resultCol->colData.numOfRows = rows;
  block->numOfRows = 0;
  return TSDB_CODE_SUCCESS;
}
}
