#include "output/jsonl_rows.h"

#include <charconv>

#include "output/rows.h"
#include "values/json.h"

namespace udfrun {

std::vector<std::string> jsonlArgumentKeys(const std::vector<ArgumentColumn> &columns) {
  std::vector<std::string> keys;
  for (size_t j = 0; j < columns.size(); ++j) {
    std::string key = j == 0 ? "" : ",";
    appendJsonString(key, columns[j].name);
    key.push_back(':');
    keys.push_back(std::move(key));
  }
  return keys;
}

JsonlRows::JsonlRows(const std::vector<std::string> &argumentKeys, const InputBlock &input,
                     std::vector<std::pair<std::string_view, const SUdfColumn *>> results)
    : keys_(argumentKeys), input_(input) {
  const SUdfDataBlock *block = input.block.get();
  writers_.resize(keys_.size());
  for (size_t j = 0; j < keys_.size(); ++j) writers_[j] = jsonWriterFor(*block->udfCols[j]);
  for (const auto &[key, column] : results) {
    results_.push_back({",\"" + std::string(key) + "\":", column, jsonWriterFor(*column)});
  }
}

void JsonlRows::append(std::string &out, int32_t r) const {
  const SUdfDataBlock *block = input_.block.get();
  char digits[24];
  out += "{\"line\":";
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, input_.lines[r]);
  out.append(digits, end);
  out += ",\"args\":{";
  for (size_t j = 0; j < keys_.size(); ++j) {
    out += keys_[j];
    const SUdfColumn &column = *block->udfCols[j];
    if (rowIsNull(column, r)) {
      out += "null";
    } else {
      writers_[j](out, column, r, shapeAt(input_, j, r));
    }
  }
  out += '}';
  for (const Result &result : results_) {
    out += result.key;
    if (resultHasRow(*result.column, r) && !rowIsNull(*result.column, r)) {
      result.writer(out, *result.column, r, JsonShape::kUnknown);
    } else {
      out += "null";
    }
  }
  out += "}\n";
}

}  // namespace udfrun
