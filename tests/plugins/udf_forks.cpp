/*
 * udf_forks - forks a child that sleeps for 30 s on every call and writes
 * its pid to the file UDF_PID_FILE names; on a row whose INT argument is 13
 * the worker then crashes. With UDF_FORKS_SLEEP, the call then sleeps that
 * many seconds, so that a test can signal udfrun meanwhile.
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "fault_answer.h"

extern "C" {
DLL_EXPORT int32_t udf_forks_init(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_forks_destroy(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_forks(SUdfDataBlock *block, SUdfColumn *resultCol) {
  pid_t child = fork();
  if (child == 0) {
    sleep(30);
    _exit(0);
  }
  const char *path = getenv("UDF_PID_FILE");
  if (child > 0 && path != NULL) {
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
    char line[32];
    int n = snprintf(line, sizeof line, "%d\n", (int)child);
    if (fd >= 0) {
      (void)!write(fd, line, (size_t)n);
      close(fd);
    }
  }
  if (const char *seconds = getenv("UDF_FORKS_SLEEP")) sleep((unsigned)atoi(seconds));
  if (fault_block_has_13(block)) *(volatile int *)(uintptr_t)16 = 1;
  return fault_answer_two(block, resultCol);
}
}
