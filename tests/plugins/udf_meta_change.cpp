/*
 * udf_meta_change - a deliberately misbehaving scalar UDF for testing
 * udfrun's --check: fills an INT result with 2s, then relabels the column as
 * FLOAT, so the host would read the bytes of 2 as a float.
 */
#include "veskudf.h"

extern "C" {
DLL_EXPORT int32_t udf_meta_change_init(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_meta_change_destroy(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_meta_change(SUdfDataBlock *block, SUdfColumn *resultCol) {
  int32_t two = 2;
  for (int32_t i = 0; i < block->numOfRows; ++i) {
    if (udfColDataSet(resultCol, static_cast<uint32_t>(i), reinterpret_cast<const char *>(&two), false) != 0) {
      return TSDB_CODE_OUT_OF_MEMORY;
    }
  }
  resultCol->colData.numOfRows = block->numOfRows;
  resultCol->colMeta.type = TSDB_DATA_TYPE_FLOAT;
  return TSDB_CODE_SUCCESS;
}
}
