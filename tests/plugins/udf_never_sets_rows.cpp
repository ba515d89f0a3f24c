/*
 * udf_never_sets_rows - a planted fault: writes 2 into every row through
 * the helpers but never sets the result's numOfRows, relying on the count
 * the helpers raise in an empty column. A column that already held more
 * rows than the block keeps its old count.
 */
#include "veskudf.h"

extern "C" {
DLL_EXPORT int32_t udf_never_sets_rows_init(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_never_sets_rows_destroy(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_never_sets_rows(SUdfDataBlock *block, SUdfColumn *resultCol) {
  int32_t two = 2;
  for (int32_t i = 0; i < block->numOfRows; ++i) {
    if (udfColDataSet(resultCol, static_cast<uint32_t>(i), reinterpret_cast<const char *>(&two), false) != 0) {
      return TSDB_CODE_OUT_OF_MEMORY;
    }
  }
  return TSDB_CODE_SUCCESS;
}
}
