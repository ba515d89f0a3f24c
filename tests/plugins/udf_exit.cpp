/*
 * udf_exit - a deliberately misbehaving scalar UDF for testing udfrun's
 * isolation: answers 2 for every row, but calls exit(0) on a row whose INT
 * argument is 13 (exit(UDF_EXIT_STATUS) when that is set).
 */
#include <stdlib.h>
#include <unistd.h>

#include "veskudf.h"

extern "C" {
DLL_EXPORT int32_t udf_exit_init(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_exit_destroy(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_exit(SUdfDataBlock *block, SUdfColumn *resultCol) {
  int32_t two = 2;
  for (int32_t i = 0; i < block->numOfRows; ++i) {
    const SUdfColumn *arg = block->numOfCols > 0 ? block->udfCols[0] : NULL;
    if (arg != NULL && arg->colMeta.type == TSDB_DATA_TYPE_INT && !udfColDataIsNull(arg, i) &&
        *reinterpret_cast<const int32_t *>(udfColDataGetData(arg, i)) == 13) {
      const char *status = getenv("UDF_EXIT_STATUS");
      exit(status != NULL ? atoi(status) : 0);
    }
    if (udfColDataSet(resultCol, static_cast<uint32_t>(i), reinterpret_cast<const char *>(&two), false) != 0) {
      return TSDB_CODE_OUT_OF_MEMORY;
    }
  }
  resultCol->colData.numOfRows = block->numOfRows;
  return TSDB_CODE_SUCCESS;
}
}
