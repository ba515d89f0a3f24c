/*
 * udf_ignores_nulls - a deliberately broken scalar UDF for testing the
 * checker: it stores 2 in every row, null arguments or not, and never sets
 * hasNull. Its columns are well-formed; only the scalar contract is broken.
 */
#include "veskudf.h"

extern "C" {
DLL_EXPORT int32_t udf_ignores_nulls_init(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_ignores_nulls_destroy(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_ignores_nulls(SUdfDataBlock *block, SUdfColumn *resultCol) {
  int32_t two = 2;
  for (int32_t i = 0; i < block->numOfRows; ++i) {
    if (udfColDataSet(resultCol, static_cast<uint32_t>(i), reinterpret_cast<const char *>(&two), false) != 0) {
      return TSDB_CODE_OUT_OF_MEMORY;
    }
  }
  resultCol->colData.numOfRows = block->numOfRows;
  return TSDB_CODE_SUCCESS;
}
}
