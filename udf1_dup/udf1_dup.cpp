/*
 * udf1_dup - a scalar UDF that answers 2 for every row whose arguments are all
 * non-null, and null for a row where any argument is null.
 *
 * For each block the host passes, the row procedure tests the argument
 * columns of a row in order and stops at the first null one; a JSON argument
 * holding the JSON null counts as null. It then pauses 1000 microseconds and
 * sets the result's row count to the block's. It takes any number of
 * arguments of any type, none included.
 *
 * The value stored is the 32-bit integer 2, four bytes 02 00 00 00. A
 * fixed-width result column up to 4 bytes wide takes its low bytes; a
 * VARCHAR, NCHAR or GEOMETRY result column takes the four bytes as a value of
 * length 2. A wider fixed-width column, one of negative width, or a JSON
 * column cannot be filled from them: the call is refused with
 * TSDB_CODE_UDF_INVALID_OUTPUT_TYPE before any row is written.
 *
 * The result column grows through realloc(), which the host frees afterwards.
 * When growth fails for a row, the remaining rows and the pause still run and
 * the call returns TSDB_CODE_OUT_OF_MEMORY with the row count the helpers
 * left, which the column's capacity covers.
 *
 * Needs only the C library; keeps no state, so calls on different result
 * columns may run on several threads at once.
 */
#include <unistd.h>

#include "veskudf.h"

extern "C" {
DLL_EXPORT int32_t udf1_dup_init(void);
DLL_EXPORT int32_t udf1_dup_destroy(void);
DLL_EXPORT int32_t udf1_dup(SUdfDataBlock *block, SUdfColumn *resultCol);
}

namespace {

constexpr useconds_t kPauseMicros = 1000;

// Whether the helpers can store the 4-byte value into this column without
// reading past it.
bool canHoldLuckyNum(const SUdfColumnMeta &meta) {
  if (meta.type == TSDB_DATA_TYPE_JSON) {
    return false;  // four bytes of an int are no JSON value
  }
  if (IS_VAR_DATA_TYPE(meta.type)) {
    return true;
  }
  return meta.bytes >= 0 && meta.bytes <= static_cast<int32_t>(sizeof(int32_t));
}

bool rowHasNullArgument(SUdfColumn *const *args, int32_t numOfArgs, int32_t row) {
  for (int32_t j = 0; j < numOfArgs; ++j) {
    if (udfColDataIsNull(args[j], row)) {
      return true;
    }
  }
  return false;
}

}  // namespace

int32_t udf1_dup_init(void) { return TSDB_CODE_SUCCESS; }

int32_t udf1_dup_destroy(void) { return TSDB_CODE_SUCCESS; }

int32_t udf1_dup(SUdfDataBlock *block, SUdfColumn *resultCol) {
  if (!canHoldLuckyNum(resultCol->colMeta)) {
    return TSDB_CODE_UDF_INVALID_OUTPUT_TYPE;
  }

  bool allRowsWritten = true;
  // The block is read-only here: read its fields once, not on every row.
  const int32_t numOfRows = block->numOfRows;
  const int32_t numOfArgs = block->numOfCols;
  SUdfColumn *const *args = block->udfCols;
  for (int32_t i = 0; i < numOfRows; ++i) {
    if (rowHasNullArgument(args, numOfArgs, i)) {
      // Succeeded exactly when the flag or offset now marks the row null.
      udfColDataSetNull(resultCol, i);
      allRowsWritten &= resultCol->colData.rowsAlloc > i;
    } else {
      int32_t luckyNum = 2;
      int32_t code = udfColDataSet(resultCol, static_cast<uint32_t>(i),
                                   reinterpret_cast<const char *>(&luckyNum), false);
      allRowsWritten &= code == TSDB_CODE_SUCCESS;
    }
  }

  usleep(kPauseMicros);

  if (!allRowsWritten) {
    // The count the helpers left is covered by the capacity; the block's may not be.
    return TSDB_CODE_OUT_OF_MEMORY;
  }
  resultCol->colData.numOfRows = numOfRows;
  return TSDB_CODE_SUCCESS;
}
