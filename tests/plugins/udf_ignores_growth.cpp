/*
 * udf_ignores_growth - a planted fault for udfrun fuzz: stores 2 in every
 * row but ignores a failed growth of the result column, then claims every
 * row of the block, more than the column can hold.
 */
#include "veskudf.h"

extern "C" {
DLL_EXPORT int32_t udf_ignores_growth_init(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_ignores_growth_destroy(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_ignores_growth(SUdfDataBlock *block, SUdfColumn *resultCol) {
  int32_t two = 2;
  for (int32_t i = 0; i < block->numOfRows; ++i) {
    (void)udfColDataSet(resultCol, static_cast<uint32_t>(i), reinterpret_cast<const char *>(&two), false);
  }
  resultCol->colData.numOfRows = block->numOfRows;
  return TSDB_CODE_SUCCESS;
}
}
