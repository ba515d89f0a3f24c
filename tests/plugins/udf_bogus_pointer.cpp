/*
 * udf_bogus_pointer - a deliberately misbehaving scalar UDF for testing
 * udfrun's isolation: fills the result, then replaces its data buffer with an
 * address that is no memory at all. Reading or freeing it would crash the host.
 */
#include <stdlib.h>

#include "veskudf.h"

extern "C" {
DLL_EXPORT int32_t udf_bogus_pointer_init(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_bogus_pointer_destroy(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_bogus_pointer(SUdfDataBlock *block, SUdfColumn *resultCol) {
  int32_t two = 2;
  for (int32_t i = 0; i < block->numOfRows; ++i) {
    if (udfColDataSet(resultCol, static_cast<uint32_t>(i), reinterpret_cast<const char *>(&two), false) != 0) {
      return TSDB_CODE_OUT_OF_MEMORY;
    }
  }
  resultCol->colData.numOfRows = block->numOfRows;
  if (block->numOfRows > 0 && !IS_VAR_DATA_TYPE(resultCol->colMeta.type)) {
    free(resultCol->colData.fixLenCol.data);
    resultCol->colData.fixLenCol.data = reinterpret_cast<char *>(static_cast<uintptr_t>(0x10));
  }
  return TSDB_CODE_SUCCESS;
}
}
