/*
 * udf_stateful - a deliberately misbehaving scalar UDF for testing udfrun's
 * --check under --threads: each row gets the number of calls made so far,
 * from a global counter, so two calls of the same block disagree.
 */
#include "veskudf.h"

static int32_t calls;

extern "C" {
DLL_EXPORT int32_t udf_stateful_init(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_stateful_destroy(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_stateful(SUdfDataBlock *block, SUdfColumn *resultCol) {
  int32_t value = __atomic_add_fetch(&calls, 1, __ATOMIC_RELAXED);
  for (int32_t i = 0; i < block->numOfRows; ++i) {
    if (udfColDataSet(resultCol, static_cast<uint32_t>(i), reinterpret_cast<const char *>(&value), false) != 0) {
      return TSDB_CODE_OUT_OF_MEMORY;
    }
  }
  resultCol->colData.numOfRows = block->numOfRows;
  return TSDB_CODE_SUCCESS;
}
}
