/*
 * udf_no_pause - udf1_dup's row procedure without its pause: 2 where every
 * argument is non-null, null otherwise. For udfrun's tests and the end-to-end
 * benchmark, where the pause would hide the cost of everything else.
 */
#include "veskudf.h"

extern "C" {
DLL_EXPORT int32_t udf_no_pause_init(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_no_pause_destroy(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_no_pause(SUdfDataBlock *block, SUdfColumn *resultCol) {
  if (resultCol->colMeta.type != TSDB_DATA_TYPE_INT) return TSDB_CODE_UDF_INVALID_OUTPUT_TYPE;
  int32_t two = 2;
  for (int32_t i = 0; i < block->numOfRows; ++i) {
    bool null = false;
    for (int32_t j = 0; j < block->numOfCols && !null; ++j) null = udfColDataIsNull(block->udfCols[j], i);
    int32_t code = udfColDataSet(resultCol, static_cast<uint32_t>(i), reinterpret_cast<const char *>(&two), null);
    if (code != TSDB_CODE_SUCCESS) return code;
  }
  resultCol->colData.numOfRows = block->numOfRows;
  return TSDB_CODE_SUCCESS;
}
}
