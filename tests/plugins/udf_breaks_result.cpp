/*
 * udf_breaks_result - answers 2 for every row; in a block that holds the
 * value 13 it then breaks what the host reads the result by, as UDF_RESULT
 * says: "type" (relabels the INT column FLOAT), "bytes0" (colMeta.bytes 0),
 * "rows0" (numOfRows left 0) or "capacity" (rowsAlloc 0 under its rows).
 */
#include <stdlib.h>
#include <string.h>

#include "fault_answer.h"

extern "C" {
DLL_EXPORT int32_t udf_breaks_result_init(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_breaks_result_destroy(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_breaks_result(SUdfDataBlock *block, SUdfColumn *resultCol) {
  int32_t status = fault_answer_two(block, resultCol);
  const char *how = getenv("UDF_RESULT");
  if (status != TSDB_CODE_SUCCESS || how == NULL || !fault_block_has_13(block)) return status;
  if (strcmp(how, "type") == 0) resultCol->colMeta.type = TSDB_DATA_TYPE_FLOAT;
  if (strcmp(how, "bytes0") == 0) resultCol->colMeta.bytes = 0;
  if (strcmp(how, "rows0") == 0) resultCol->colData.numOfRows = 0;
  if (strcmp(how, "capacity") == 0) resultCol->colData.rowsAlloc = 0;
  return status;
}
}
