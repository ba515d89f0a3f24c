#include "commands/compare/block_rows.h"

#include <span>
#include <string_view>

#include "output/rows.h"

namespace udfrun {

udfhost::Column copyRows(const SUdfColumn &column, const std::vector<int32_t> &rows) {
  int16_t type = column.colMeta.type;
  udfhost::Column out(type, column.colMeta.bytes);
  for (int32_t r : rows) {
    // A json column's JSON null is a value, not a null row.
    if (rowIsNull(column, r)) {
      out.appendNull();
    } else if (IS_VAR_DATA_TYPE(type)) {
      const char *value = udfColDataGetData(&column, r);
      out.appendEncoded(std::string_view(value, static_cast<size_t>(udfColVarValueSize(type, value))));
    } else {
      out.appendFixed(std::span<const char>(udfColDataGetData(&column, r), static_cast<size_t>(column.colMeta.bytes)));
    }
  }
  return out;
}

InputBlock selectRows(const InputBlock &input, const std::vector<int32_t> &rows) {
  InputBlock out;
  out.index = input.index;
  out.firstRow = input.firstRow;
  std::vector<udfhost::Column> columns;
  const SUdfDataBlock *block = input.block.get();
  for (int32_t j = 0; j < block->numOfCols; ++j) columns.push_back(copyRows(*block->udfCols[j], rows));
  out.block = udfhost::Block(static_cast<int32_t>(rows.size()), std::move(columns));
  for (int32_t r : rows) {
    if (static_cast<size_t>(r) < input.lines.size()) out.lines.push_back(input.lines[static_cast<size_t>(r)]);
  }
  out.jsonShapes.resize(input.jsonShapes.size());
  for (size_t j = 0; j < input.jsonShapes.size(); ++j) {
    if (input.jsonShapes[j].empty()) continue;
    for (int32_t r : rows) out.jsonShapes[j].push_back(input.jsonShapes[j][static_cast<size_t>(r)]);
  }
  return out;
}

}  // namespace udfrun
