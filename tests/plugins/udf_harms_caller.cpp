/*
 * udf_harms_caller - 2 for every row, but on a block holding the INT value
 * 13 it harms what a call inside udfrun (--no-isolate) can reach of the
 * caller's: UDF_HARM=dup2 puts /dev/null over every descriptor from 3 up
 * (udfrun's output among them); UDF_HARM=dup2-meanwhile does the same while
 * the other blocks' calls wait for it (up to 2 s), so that they are in
 * flight when it happens, and stays in the call 0.1 s after it, so that they
 * look first; UDF_HARM=dup2-once-meanwhile does that on its first call only,
 * so that called again alone it does not; UDF_HARM=rows counts the block's numOfRows down to
 * 0 as it goes, as a loop on the block's own count would.
 */
#include <time.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "fault_answer.h"

static int harmed = 0;

static void wait_for_harm(void) {
  for (int i = 0; i < 2000 && !__atomic_load_n(&harmed, __ATOMIC_ACQUIRE); ++i) {
    struct timespec ms = {0, 1000000};
    nanosleep(&ms, NULL);
  }
}

extern "C" {
DLL_EXPORT int32_t udf_harms_caller_init(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_harms_caller_destroy(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_harms_caller(SUdfDataBlock *block, SUdfColumn *resultCol) {
  int32_t status = fault_answer_two(block, resultCol);
  const char *harm = getenv("UDF_HARM");
  if (harm == NULL) return status;
  bool once = strcmp(harm, "dup2-once-meanwhile") == 0;
  bool meanwhile = once || strcmp(harm, "dup2-meanwhile") == 0;
  if (!fault_block_has_13(block)) {
    if (meanwhile) wait_for_harm();
    return status;
  }
  if (once && __atomic_load_n(&harmed, __ATOMIC_ACQUIRE)) return status;
  if (strcmp(harm, "dup2") == 0 || meanwhile) {
    int null = open("/dev/null", O_WRONLY);
    for (int fd = 3; fd < 64; ++fd) {
      if (fd != null) dup2(null, fd);
    }
    __atomic_store_n(&harmed, 1, __ATOMIC_RELEASE);
    if (meanwhile) {  // still in flight while the others return and look
      struct timespec pause = {0, 100000000};
      nanosleep(&pause, NULL);
    }
  } else if (strcmp(harm, "rows") == 0) {
    while (block->numOfRows > 0) --block->numOfRows;
  }
  return status;
}
}
