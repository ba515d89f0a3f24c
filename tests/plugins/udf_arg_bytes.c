/*
 * udf_arg_bytes - for the tests: every row's result is the first argument
 * column's colMeta.bytes, as an INT, so that a test sees the width the host
 * declared.
 */
#include "veskudf.h"

DLL_EXPORT int32_t udf_arg_bytes_init(void);
DLL_EXPORT int32_t udf_arg_bytes_destroy(void);
DLL_EXPORT int32_t udf_arg_bytes(SUdfDataBlock *block, SUdfColumn *resultCol);

int32_t udf_arg_bytes_init(void) { return TSDB_CODE_SUCCESS; }

int32_t udf_arg_bytes_destroy(void) { return TSDB_CODE_SUCCESS; }

int32_t udf_arg_bytes(SUdfDataBlock *block, SUdfColumn *resultCol) {
  if (block->numOfCols < 1 || resultCol->colMeta.type != TSDB_DATA_TYPE_INT) {
    return TSDB_CODE_UDF_INVALID_VALUE;
  }
  int32_t bytes = block->udfCols[0]->colMeta.bytes;
  for (int32_t i = 0; i < block->numOfRows; ++i) {
    int32_t code = udfColDataSet(resultCol, (uint32_t)i, (const char *)&bytes, false);
    if (code != TSDB_CODE_SUCCESS) {
      return code;
    }
  }
  resultCol->colData.numOfRows = block->numOfRows;
  return TSDB_CODE_SUCCESS;
}
