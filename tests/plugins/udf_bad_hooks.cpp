/*
 * udf_bad_hooks - answers 2 for every row; its set-up or tear-down hook
 * misbehaves as UDF_INIT or UDF_DESTROY say: "crash", "hang" (60 s),
 * "exit" (exit(3)), "raise" (sends itself SIGSEGV), "error" (a failure status) or "barrier" (wait, up to
 * 60 s, until as many hooks as UDF_BARRIER says have appended their pid to
 * the file UDF_BARRIER_FILE: returns at once only when they all run at once).
 */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "fault_answer.h"

static int32_t barrier(void) {
  const char *path = getenv("UDF_BARRIER_FILE");
  const char *count = getenv("UDF_BARRIER");
  if (path == NULL || count == NULL) return TSDB_CODE_UDF_INVALID_VALUE;
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
  char line[32];
  int n = snprintf(line, sizeof line, "%d\n", (int)getpid());
  if (fd >= 0) {
    (void)!write(fd, line, (size_t)n);
    close(fd);
  }
  for (int i = 0; i < 6000; ++i) {
    FILE *f = fopen(path, "r");
    int lines = 0;
    for (int c; f != NULL && (c = fgetc(f)) != EOF;) lines += c == '\n';
    if (f != NULL) fclose(f);
    if (lines >= atoi(count)) return TSDB_CODE_SUCCESS;
    usleep(10000);
  }
  return TSDB_CODE_UDF_INVALID_VALUE;
}

static int32_t misbehave(const char *how) {
  if (how == NULL) return TSDB_CODE_SUCCESS;
  if (strcmp(how, "crash") == 0) *(volatile int *)(uintptr_t)16 = 1;
  if (strcmp(how, "hang") == 0) sleep(60);
  if (strcmp(how, "exit") == 0) exit(3);
  if (strcmp(how, "raise") == 0) raise(SIGSEGV);
  if (strcmp(how, "error") == 0) return TSDB_CODE_UDF_INVALID_VALUE;
  if (strcmp(how, "barrier") == 0) return barrier();
  return TSDB_CODE_SUCCESS;
}

extern "C" {
DLL_EXPORT int32_t udf_bad_hooks_init(void) { return misbehave(getenv("UDF_INIT")); }
DLL_EXPORT int32_t udf_bad_hooks_destroy(void) { return misbehave(getenv("UDF_DESTROY")); }
DLL_EXPORT int32_t udf_bad_hooks(SUdfDataBlock *block, SUdfColumn *resultCol) {
  return fault_answer_two(block, resultCol);
}
}
