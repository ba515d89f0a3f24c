/*
 * udf_truncates_input - cuts the file named by UDF_TRUNCATE to 100 bytes (or
 * UDF_TRUNCATE_SIZE) on its first call, as another program truncating
 * udfrun's input would.
 */
#include <stdlib.h>
#include <unistd.h>

#include "fault_answer.h"

static int g_done = 0;

extern "C" {
DLL_EXPORT int32_t udf_truncates_input_init(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_truncates_input_destroy(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_truncates_input(SUdfDataBlock *block, SUdfColumn *resultCol) {
  const char *path = getenv("UDF_TRUNCATE");
  const char *size = getenv("UDF_TRUNCATE_SIZE");
  if (!g_done && path != NULL && truncate(path, size != NULL ? atol(size) : 100) == 0) g_done = 1;
  return fault_answer_two(block, resultCol);
}
}
