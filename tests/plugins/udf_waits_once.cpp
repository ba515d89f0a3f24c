/*
 * udf_waits_once - on a row whose INT argument is 13, the first time only,
 * writes its pid to the file UDF_PID_FILE names and sleeps for 30 s, so that
 * a test can kill it from outside.
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "fault_answer.h"

extern "C" {
DLL_EXPORT int32_t udf_waits_once_init(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_waits_once_destroy(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_waits_once(SUdfDataBlock *block, SUdfColumn *resultCol) {
  const char *path = getenv("UDF_PID_FILE");
  if (path != NULL && fault_block_has_13(block)) {
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      char line[32];
      int n = snprintf(line, sizeof line, "%d\n", (int)getpid());
      (void)!write(fd, line, (size_t)n);
      close(fd);
      sleep(30);
    }
  }
  return fault_answer_two(block, resultCol);
}
}
