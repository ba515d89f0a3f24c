/*
 * udf_after_empty - a planted call-order fault: a call with rows right after
 * a call with none aborts, as a function would that keeps what it sized for
 * the last block. No block fails alone; a replay of the calls before it
 * must make the call with no rows too.
 */
#include <stdlib.h>

#include "fault_answer.h"

static int last_rows = -1; /* deliberately global: the fault is in the order of calls */

DLL_EXPORT int32_t udf_after_empty_init(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_after_empty_destroy(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_after_empty(SUdfDataBlock *block, SUdfColumn *resultCol) {
  if (block->numOfRows > 0 && last_rows == 0) abort();
  last_rows = block->numOfRows;
  return fault_answer_two(block, resultCol);
}
