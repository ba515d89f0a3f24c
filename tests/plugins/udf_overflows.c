/*
 * udf_overflows - a plug-in with a planted heap-buffer overflow, built with
 * SANITIZE address so that the tests see AddressSanitizer report it through
 * udfrun. Writes one byte past an 8-byte block on every call; otherwise
 * copies its INT argument.
 */
#include <stdlib.h>

#include "veskudf.h"

DLL_EXPORT int32_t udf_overflows_init(void);
DLL_EXPORT int32_t udf_overflows_destroy(void);
DLL_EXPORT int32_t udf_overflows(SUdfDataBlock *block, SUdfColumn *resultCol);

int32_t udf_overflows_init(void) { return TSDB_CODE_SUCCESS; }

int32_t udf_overflows_destroy(void) { return TSDB_CODE_SUCCESS; }

int32_t udf_overflows(SUdfDataBlock *block, SUdfColumn *resultCol) {
  char *scratch = (char *)malloc(8);
  if (scratch == NULL) {
    return TSDB_CODE_OUT_OF_MEMORY;
  }
  /* volatile: the compiler must not see through the bound. */
  volatile int32_t end = 8;
  scratch[end] = 1;
  free(scratch);
  for (int32_t i = 0; i < block->numOfRows; ++i) {
    udfColDataSetNull(resultCol, i);
  }
  resultCol->colData.numOfRows = block->numOfRows;
  return TSDB_CODE_SUCCESS;
}
