/*
 * udf_mangled - a plug-in whose author forgot extern "C": its three entry
 * points carry C++-mangled names, so the host finds none of them.
 */
#include "veskudf.h"

DLL_EXPORT int32_t udf_mangled_init(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_mangled_destroy(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_mangled(SUdfDataBlock *block, SUdfColumn *resultCol) {
  resultCol->colData.numOfRows = block->numOfRows;
  return TSDB_CODE_SUCCESS;
}
