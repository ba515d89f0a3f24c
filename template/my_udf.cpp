/*
 * my_udf - a scalar UDF template: twice its one INT argument, or null where
 * the argument is null.
 *
 * Rename the file, the three functions and the target together: the host
 * finds <name>, <name>_init and <name>_destroy by the function's name.
 *
 * Refuses, before writing anything, a call whose arguments are not exactly
 * one INT column (TSDB_CODE_UDF_INVALID_VALUE) or whose result column is not
 * INT (TSDB_CODE_UDF_INVALID_OUTPUT_TYPE). Out of memory while growing the
 * result is TSDB_CODE_OUT_OF_MEMORY.
 */
#include "veskudf.h"

extern "C" {
DLL_EXPORT int32_t my_udf_init(void);
DLL_EXPORT int32_t my_udf_destroy(void);
DLL_EXPORT int32_t my_udf(SUdfDataBlock *block, SUdfColumn *resultCol);
}

int32_t my_udf_init(void) { return TSDB_CODE_SUCCESS; }

int32_t my_udf_destroy(void) { return TSDB_CODE_SUCCESS; }

int32_t my_udf(SUdfDataBlock *block, SUdfColumn *resultCol) {
  if (block->numOfCols != 1 || block->udfCols[0]->colMeta.type != TSDB_DATA_TYPE_INT ||
      block->udfCols[0]->colMeta.bytes != 4) {
    return TSDB_CODE_UDF_INVALID_VALUE;
  }
  if (resultCol->colMeta.type != TSDB_DATA_TYPE_INT || resultCol->colMeta.bytes != 4) {
    return TSDB_CODE_UDF_INVALID_OUTPUT_TYPE;
  }

  const SUdfColumn *arg = block->udfCols[0];
  int32_t status = TSDB_CODE_SUCCESS;
  for (int32_t i = 0; i < block->numOfRows; ++i) {
    if (udfColDataIsNull(arg, i)) {
      udfColDataSetNull(resultCol, i);
      if (resultCol->colData.rowsAlloc <= i) status = TSDB_CODE_OUT_OF_MEMORY;
      continue;
    }
    int32_t value;
    memcpy(&value, udfColDataGetData(arg, i), sizeof(value));
    int32_t doubled = static_cast<int32_t>(static_cast<uint32_t>(value) * 2u);  // wraps like SQL's int
    int32_t code = udfColDataSet(resultCol, static_cast<uint32_t>(i), reinterpret_cast<const char *>(&doubled), false);
    if (code != TSDB_CODE_SUCCESS) status = code;
  }
  if (status == TSDB_CODE_SUCCESS) {
    resultCol->colData.numOfRows = block->numOfRows;
  }
  return status;
}
