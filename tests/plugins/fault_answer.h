/*
 * What the fault plug-ins share: answer 2 for every row, as udf_crash does,
 * and find the row whose INT argument is 13, where most of them misbehave.
 */
#pragma once

#include "veskudf.h"

static inline int fault_row_is_13(const SUdfDataBlock *block, int32_t row) {
  const SUdfColumn *arg = block->numOfCols > 0 ? block->udfCols[0] : NULL;
  return arg != NULL && arg->colMeta.type == TSDB_DATA_TYPE_INT && !udfColDataIsNull(arg, row) &&
         *(const int32_t *)udfColDataGetData(arg, row) == 13;
}

static inline int fault_block_has_13(const SUdfDataBlock *block) {
  for (int32_t i = 0; i < block->numOfRows; ++i) {
    if (fault_row_is_13(block, i)) return 1;
  }
  return 0;
}

static inline int32_t fault_answer_two(const SUdfDataBlock *block, SUdfColumn *result) {
  int32_t two = 2;
  for (int32_t i = 0; i < block->numOfRows; ++i) {
    if (udfColDataSet(result, (uint32_t)i, (const char *)&two, false) != 0) return TSDB_CODE_OUT_OF_MEMORY;
  }
  result->colData.numOfRows = block->numOfRows;
  return TSDB_CODE_SUCCESS;
}
