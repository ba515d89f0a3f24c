/*
 * udf_overcounts - a deliberately broken scalar UDF for testing the checker:
 * it claims one more row than it wrote, past its column's capacity when the
 * block fills it, so the result column is malformed.
 */
#include "veskudf.h"

extern "C" {
DLL_EXPORT int32_t udf_overcounts_init(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_overcounts_destroy(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_overcounts(SUdfDataBlock *block, SUdfColumn *resultCol) {
  int32_t two = 2;
  for (int32_t i = 0; i < block->numOfRows; ++i) {
    if (udfColDataSet(resultCol, static_cast<uint32_t>(i), reinterpret_cast<const char *>(&two), false) != 0) {
      return TSDB_CODE_OUT_OF_MEMORY;
    }
  }
  resultCol->colData.numOfRows = resultCol->colData.rowsAlloc + 1;
  return TSDB_CODE_SUCCESS;
}
}
