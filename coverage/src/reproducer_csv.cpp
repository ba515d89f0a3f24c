#include "reproducer_csv.h"

#include "call/reproducer.h"
#include "udfhost/checking_caller.h"

namespace udffuzz {

std::string reproducerRecords(const SUdfDataBlock &block, int32_t first, int32_t count,
                              const std::vector<udfrun::ArgumentColumn> &columns) {
  udfrun::InputBlock input;
  input.block = udfhost::copyRows(block, first, count);
  for (const udfrun::ArgumentColumn &c : columns) {
    input.jsonShapes.emplace_back(c.type.code == TSDB_DATA_TYPE_JSON ? static_cast<size_t>(count) : 0,
                                  udfrun::JsonShape::kString);
  }
  return udfrun::reproducerRows(udfrun::blockCells(input, 0, count));
}

std::string reproducerText(const SUdfDataBlock &block, int32_t first, int32_t count,
                           const std::vector<udfrun::ArgumentColumn> &columns) {
  return udfrun::reproducerHeader(columns) + reproducerRecords(block, first, count, columns);
}

}  // namespace udffuzz
