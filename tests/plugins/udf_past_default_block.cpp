/*
 * udf_past_default_block - a planted fault that shows only in blocks larger
 * than udfrun's default: written as if a block held at most 4096 rows, it
 * answers 2 for every row but writes to an address with no memory on the
 * 4097th row of a block.
 */
#include <stdint.h>

#include "veskudf.h"

extern "C" {
DLL_EXPORT int32_t udf_past_default_block_init(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_past_default_block_destroy(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_past_default_block(SUdfDataBlock *block, SUdfColumn *resultCol) {
  int32_t two = 2;
  for (int32_t i = 0; i < block->numOfRows; ++i) {
    if (i == 4096) {
      // Not the null pointer itself, which a sanitized build reports before the fault.
      *reinterpret_cast<volatile int *>(static_cast<uintptr_t>(16)) = 1;
    }
    if (udfColDataSet(resultCol, static_cast<uint32_t>(i), reinterpret_cast<const char *>(&two), false) != 0) {
      return TSDB_CODE_OUT_OF_MEMORY;
    }
  }
  resultCol->colData.numOfRows = block->numOfRows;
  return TSDB_CODE_SUCCESS;
}
}
