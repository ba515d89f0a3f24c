/*
 * udf_kills_group - sends SIGTERM to its whole process group on a row whose
 * INT argument is 13, as a plug-in that means to stop "its" program would.
 */
#include <signal.h>

#include "fault_answer.h"

extern "C" {
DLL_EXPORT int32_t udf_kills_group_init(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_kills_group_destroy(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_kills_group(SUdfDataBlock *block, SUdfColumn *resultCol) {
  if (fault_block_has_13(block)) kill(0, SIGTERM);
  return fault_answer_two(block, resultCol);
}
}
