/*
 * udf_sequence - a plug-in that keeps state, for udfrun's ordering tests:
 * every row of the k-th call (counting from 1) gets k, so the output shows
 * the order in which blocks were called. A block whose first argument holds
 * -1 in some row is refused with TSDB_CODE_UDF_INVALID_VALUE.
 */
#include "veskudf.h"

namespace {
int32_t calls = 0;  // deliberately global: the order of calls is the point
}

extern "C" {
DLL_EXPORT int32_t udf_sequence_init(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_sequence_destroy(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_sequence(SUdfDataBlock *block, SUdfColumn *resultCol) {
  if (resultCol->colMeta.type != TSDB_DATA_TYPE_INT || block->numOfCols < 1) return TSDB_CODE_UDF_INVALID_OUTPUT_TYPE;
  int32_t k = ++calls;
  const SUdfColumn *first = block->udfCols[0];
  for (int32_t i = 0; i < block->numOfRows; ++i) {
    if (first->colMeta.type == TSDB_DATA_TYPE_INT && !udfColDataIsNull(first, i) &&
        *reinterpret_cast<const int32_t *>(udfColDataGetData(first, i)) == -1) {
      return TSDB_CODE_UDF_INVALID_VALUE;
    }
    int32_t code = udfColDataSet(resultCol, static_cast<uint32_t>(i), reinterpret_cast<const char *>(&k), false);
    if (code != TSDB_CODE_SUCCESS) return code;
  }
  resultCol->colData.numOfRows = block->numOfRows;
  return TSDB_CODE_SUCCESS;
}
}
