/*
 * udf_miscounts_late - a planted call-order fault the contract check sees:
 * from its fifth call with rows in a process, the result holds one row too
 * few. No block fails alone in a fresh worker.
 */
#include "fault_answer.h"

static int calls_with_rows; /* deliberately global: the fault is in the order of calls */

DLL_EXPORT int32_t udf_miscounts_late_init(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_miscounts_late_destroy(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_miscounts_late(SUdfDataBlock *block, SUdfColumn *resultCol) {
  int32_t code = fault_answer_two(block, resultCol);
  if (code == TSDB_CODE_SUCCESS && block->numOfRows > 0 && ++calls_with_rows >= 5) resultCol->colData.numOfRows -= 1;
  return code;
}
