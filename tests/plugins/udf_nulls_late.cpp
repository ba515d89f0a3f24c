/*
 * udf_nulls_late - a planted fault for --strict-nulls: null in, null out,
 * except on every ninth row of a block (rows 9, 18, 27, ...), where a null
 * argument gives 2. The first row of a block is always right, so a row that
 * breaks the rule fails only with the rows before it.
 */
#include "veskudf.h"

extern "C" {
DLL_EXPORT int32_t udf_nulls_late_init(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_nulls_late_destroy(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_nulls_late(SUdfDataBlock *block, SUdfColumn *resultCol) {
  int32_t two = 2;
  for (int32_t i = 0; i < block->numOfRows; ++i) {
    bool null = false;
    for (int32_t j = 0; j < block->numOfCols && !null; ++j) null = udfColDataIsNull(block->udfCols[j], i);
    if (i % 9 == 8) null = false;
    if (udfColDataSet(resultCol, static_cast<uint32_t>(i), reinterpret_cast<const char *>(&two), null) != 0) {
      return TSDB_CODE_OUT_OF_MEMORY;
    }
  }
  resultCol->colData.numOfRows = block->numOfRows;
  return TSDB_CODE_SUCCESS;
}
}
