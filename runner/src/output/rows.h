// What every output format asks of a block's rows: which are null, which
// have a result, and how a JSON argument was written.
#pragma once

#include <string_view>
#include <vector>

#include "input/parse.h"
#include "values/values.h"

namespace udfrun {

inline constexpr std::string_view kNullText = "NULL";

// A row the column holds no value for: null, or any row of a null column.
inline bool rowIsNull(const SUdfColumn &column, int32_t row) {
  if (column.colMeta.type == TSDB_DATA_TYPE_NULL) return true;
  if (IS_VAR_DATA_TYPE(column.colMeta.type)) return udfColDataIsNull_var(&column, row);
  return udfColDataIsNull_f(&column, row);
}

// Whether the row exists and, when it is not null, holds a value to show.
inline bool resultHasRow(const SUdfColumn &result, int32_t row) {
  if (row >= result.colData.numOfRows) return false;
  return !IS_VAR_DATA_TYPE(result.colMeta.type) || result.colData.varLenCol.payloadLen > 0 ||
         udfColDataIsNull_var(&result, row);
}

// The first argument of the row that is null, as the row procedure tests them.
inline int firstNullArgument(const InputBlock &input, int32_t row) {
  const SUdfDataBlock *block = input.block.get();
  for (int32_t j = 0; j < block->numOfCols; ++j) {
    if (udfColDataIsNull(block->udfCols[j], row)) return j;
  }
  return -1;
}

inline JsonShape shapeAt(const InputBlock &input, size_t column, int32_t row) {
  if (column >= input.jsonShapes.size()) return JsonShape::kUnknown;
  const std::vector<JsonShape> &shapes = input.jsonShapes[column];
  return static_cast<size_t>(row) < shapes.size() ? shapes[row] : JsonShape::kUnknown;
}

}  // namespace udfrun
