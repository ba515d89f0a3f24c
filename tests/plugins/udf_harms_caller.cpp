/*
 * udf_harms_caller - 2 for every row, but on a block holding the INT value
 * 13 it harms what a call inside udfrun (--no-isolate) can reach of the
 * caller's: UDF_HARM=dup2 puts /dev/null over every descriptor from 3 up
 * (udfrun's output among them); UDF_HARM=rows counts the block's numOfRows
 * down to 0 as it goes, as a loop on the block's own count would.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "fault_answer.h"

extern "C" {
DLL_EXPORT int32_t udf_harms_caller_init(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_harms_caller_destroy(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_harms_caller(SUdfDataBlock *block, SUdfColumn *resultCol) {
  int32_t status = fault_answer_two(block, resultCol);
  const char *harm = getenv("UDF_HARM");
  if (harm == NULL || !fault_block_has_13(block)) return status;
  if (strcmp(harm, "dup2") == 0) {
    int null = open("/dev/null", O_WRONLY);
    for (int fd = 3; fd < 64; ++fd) {
      if (fd != null) dup2(null, fd);
    }
  } else if (strcmp(harm, "rows") == 0) {
    while (block->numOfRows > 0) --block->numOfRows;
  }
  return status;
}
}
