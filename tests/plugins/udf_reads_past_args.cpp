/*
 * udf_reads_past_args - a planted fault for udfrun fuzz: written for two
 * arguments, it reads the second argument column's pointer without looking
 * at the block's argument count.
 */
#include "veskudf.h"

extern "C" {
DLL_EXPORT int32_t udf_reads_past_args_init(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_reads_past_args_destroy(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_reads_past_args(SUdfDataBlock *block, SUdfColumn *resultCol) {
  int32_t two = 2;
  for (int32_t i = 0; i < block->numOfRows; ++i) {
    const SUdfColumn *second = block->udfCols[1];
    if (second->hasNull && udfColDataIsNull(second, i)) {
      udfColDataSetNull(resultCol, i);
    } else if (udfColDataSet(resultCol, static_cast<uint32_t>(i), reinterpret_cast<const char *>(&two), false) != 0) {
      return TSDB_CODE_OUT_OF_MEMORY;
    }
  }
  resultCol->colData.numOfRows = block->numOfRows;
  return TSDB_CODE_SUCCESS;
}
}
