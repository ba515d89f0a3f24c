/*
 * udf_bad_load - answers 2 for every row; its load-time constructor
 * misbehaves as UDF_LOAD says: "crash", "exit" (exit(0)) or "hang" (60 s).
 */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "fault_answer.h"

__attribute__((constructor)) static void misbehaveAsLoaded(void) {
  const char *how = getenv("UDF_LOAD");
  if (how == NULL) return;
  if (strcmp(how, "crash") == 0) *(volatile int *)(uintptr_t)16 = 1;
  if (strcmp(how, "exit") == 0) exit(0);
  if (strcmp(how, "hang") == 0) sleep(60);
}

extern "C" {
DLL_EXPORT int32_t udf_bad_load_init(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_bad_load_destroy(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_bad_load(SUdfDataBlock *block, SUdfColumn *resultCol) {
  return fault_answer_two(block, resultCol);
}
}
