/*
 * udf_bad_hooks - answers 2 for every row; its set-up or tear-down hook
 * misbehaves as UDF_INIT or UDF_DESTROY say: "crash", "hang" (60 s),
 * "exit" (exit(3)) or "error" (a failure status).
 */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "fault_answer.h"

static int32_t misbehave(const char *how) {
  if (how == NULL) return TSDB_CODE_SUCCESS;
  if (strcmp(how, "crash") == 0) *(volatile int *)(uintptr_t)16 = 1;
  if (strcmp(how, "hang") == 0) sleep(60);
  if (strcmp(how, "exit") == 0) exit(3);
  if (strcmp(how, "error") == 0) return TSDB_CODE_UDF_INVALID_VALUE;
  return TSDB_CODE_SUCCESS;
}

extern "C" {
DLL_EXPORT int32_t udf_bad_hooks_init(void) { return misbehave(getenv("UDF_INIT")); }
DLL_EXPORT int32_t udf_bad_hooks_destroy(void) { return misbehave(getenv("UDF_DESTROY")); }
DLL_EXPORT int32_t udf_bad_hooks(SUdfDataBlock *block, SUdfColumn *resultCol) {
  return fault_answer_two(block, resultCol);
}
}
