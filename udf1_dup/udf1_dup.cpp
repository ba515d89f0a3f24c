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
constexpr int32_t kMaxCopiedArgs = 8;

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

// An argument column, held by value (a copy) or by pointer.
const SUdfColumn *column(const SUdfColumn &c) { return &c; }
const SUdfColumn *column(SUdfColumn *const &c) { return c; }

// Whether some argument is null at the row, testing them in order and
// stopping at the first null one. kArgs > 0 is the number of arguments known
// at compile time, so that the loop over them unrolls; -1 takes numOfArgs.
template <int kArgs, typename Arg>
FORCE_INLINE bool rowHasNullArgument(const Arg *args, int32_t numOfArgs, int32_t row) {
  const int32_t count = kArgs >= 0 ? kArgs : numOfArgs;
  for (int32_t j = 0; j < count; ++j) {
    if (udfColDataIsNull(column(args[j]), row)) {
      return true;
    }
  }
  return false;
}

// Fills rows 0 .. numOfRows - 1 of the result; false when a helper could
// not write some row.
template <int kArgs, typename Arg>
bool fillRows(const Arg *args, int32_t numOfArgs, SUdfColumn *result, int32_t numOfRows) {
  bool allRowsWritten = true;
  for (int32_t i = 0; i < numOfRows; ++i) {
    if (rowHasNullArgument<kArgs>(args, numOfArgs, i)) {
      // Succeeded exactly when the flag or offset now marks the row null.
      udfColDataSetNull(result, i);
      allRowsWritten &= result->colData.rowsAlloc > i;
    } else {
      int32_t luckyNum = 2;
      int32_t code = udfColDataSet(result, static_cast<uint32_t>(i), reinterpret_cast<const char *>(&luckyNum),
                                   false);
      allRowsWritten &= code == TSDB_CODE_SUCCESS;
    }
  }
  return allRowsWritten;
}

}  // namespace

int32_t udf1_dup_init(void) { return TSDB_CODE_SUCCESS; }

int32_t udf1_dup_destroy(void) { return TSDB_CODE_SUCCESS; }

int32_t udf1_dup(SUdfDataBlock *block, SUdfColumn *resultCol) {
  if (!canHoldLuckyNum(resultCol->colMeta)) {
    return TSDB_CODE_UDF_INVALID_OUTPUT_TYPE;
  }

  const int32_t numOfRows = block->numOfRows;
  const int32_t numOfArgs = block->numOfCols;
  SUdfColumn *const *args = block->udfCols;
  bool resultIsArgument = false;
  for (int32_t j = 0; j < numOfArgs; ++j) {
    resultIsArgument |= args[j] == resultCol;
  }

  bool allRowsWritten;
  if (resultIsArgument || numOfArgs > kMaxCopiedArgs) {
    allRowsWritten = fillRows<-1>(args, numOfArgs, resultCol, numOfRows);
  } else {
    // The rows are read from copies of the argument records and written into
    // a copy of the result's, put back after the loop. Nothing else touches
    // these records during the call, and records that no buffer pointer can
    // reach let the compiler keep their fields in registers instead of
    // reloading them after every store into a buffer.
    SUdfColumn argCopies[kMaxCopiedArgs];
    for (int32_t j = 0; j < numOfArgs; ++j) {
      argCopies[j] = *args[j];
    }
    SUdfColumn result = *resultCol;
    switch (numOfArgs) {
      case 0: allRowsWritten = fillRows<0>(argCopies, 0, &result, numOfRows); break;
      case 1: allRowsWritten = fillRows<1>(argCopies, 1, &result, numOfRows); break;
      case 2: allRowsWritten = fillRows<2>(argCopies, 2, &result, numOfRows); break;
      case 3: allRowsWritten = fillRows<3>(argCopies, 3, &result, numOfRows); break;
      case 4: allRowsWritten = fillRows<4>(argCopies, 4, &result, numOfRows); break;
      default: allRowsWritten = fillRows<-1>(argCopies, numOfArgs, &result, numOfRows); break;
    }
    *resultCol = result;
  }

  usleep(kPauseMicros);

  if (!allRowsWritten) {
    // The count the helpers left is covered by the capacity; the block's may not be.
    return TSDB_CODE_OUT_OF_MEMORY;
  }
  resultCol->colData.numOfRows = numOfRows;
  return TSDB_CODE_SUCCESS;
}
