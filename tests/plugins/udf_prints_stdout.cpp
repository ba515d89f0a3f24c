/*
 * udf_prints_stdout - prints to standard output through stdio and writes to
 * fd 1 directly on every call; with UDF_CLOSE_STDOUT set it closes fd 1.
 */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "fault_answer.h"

extern "C" {
DLL_EXPORT int32_t udf_prints_stdout_init(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_prints_stdout_destroy(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_prints_stdout(SUdfDataBlock *block, SUdfColumn *resultCol) {
  if (getenv("UDF_CLOSE_STDOUT") != NULL) {
    close(1);
  } else {
    printf("noise from printf\n");
    fflush(stdout);
    (void)!write(1, "noise from write\n", 17);
  }
  return fault_answer_two(block, resultCol);
}
}
