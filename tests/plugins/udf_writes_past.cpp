/*
 * udf_writes_past - a planted fault for udfrun fuzz: fills a fixed-width
 * result correctly, then stores one value more, just past the column's
 * capacity, outside its data buffer.
 */
#include <string.h>

#include "veskudf.h"

extern "C" {
DLL_EXPORT int32_t udf_writes_past_init(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_writes_past_destroy(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_writes_past(SUdfDataBlock *block, SUdfColumn *resultCol) {
  int32_t two = 2;
  for (int32_t i = 0; i < block->numOfRows; ++i) {
    if (udfColDataSet(resultCol, static_cast<uint32_t>(i), reinterpret_cast<const char *>(&two), false) != 0) {
      return TSDB_CODE_OUT_OF_MEMORY;
    }
  }
  resultCol->colData.numOfRows = block->numOfRows;
  SUdfColumnData *cd = &resultCol->colData;
  if (block->numOfRows > 0 && !IS_VAR_DATA_TYPE(resultCol->colMeta.type) && resultCol->colMeta.bytes > 0) {
    memcpy(cd->fixLenCol.data + static_cast<ptrdiff_t>(cd->rowsAlloc) * resultCol->colMeta.bytes, &two,
           static_cast<size_t>(resultCol->colMeta.bytes < 4 ? resultCol->colMeta.bytes : 4));
  }
  return TSDB_CODE_SUCCESS;
}
}
