/*
 * udf_leaks - a planted fault for udfrun fuzz: answers 2 for every row, but
 * allocates a scratch buffer on every call and never frees it.
 */
#include <stdlib.h>

#include "veskudf.h"

extern "C" {
DLL_EXPORT int32_t udf_leaks_init(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_leaks_destroy(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_leaks(SUdfDataBlock *block, SUdfColumn *resultCol) {
  char *scratch = static_cast<char *>(malloc(64));
  if (scratch == NULL) return TSDB_CODE_OUT_OF_MEMORY;
  scratch[0] = 1;
  int32_t two = 2;
  for (int32_t i = 0; i < block->numOfRows; ++i) {
    if (udfColDataSet(resultCol, static_cast<uint32_t>(i), reinterpret_cast<const char *>(&two), false) != 0) {
      return TSDB_CODE_OUT_OF_MEMORY;
    }
  }
  resultCol->colData.numOfRows = block->numOfRows;
  return TSDB_CODE_SUCCESS;
}
}
