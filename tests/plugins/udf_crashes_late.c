/*
 * udf_crashes_late - a planted call-order fault: its fifth call with rows in
 * a process aborts, whatever the rows hold. No block fails alone in a fresh
 * worker; only the calls before it, replayed in order, show the fault.
 */
#include <stdlib.h>

#include "fault_answer.h"

static int calls_with_rows; /* deliberately global: the fault is in the order of calls */

DLL_EXPORT int32_t udf_crashes_late_init(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_crashes_late_destroy(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_crashes_late(SUdfDataBlock *block, SUdfColumn *resultCol) {
  if (block->numOfRows > 0 && ++calls_with_rows == 5) abort();
  return fault_answer_two(block, resultCol);
}
