#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "output/csv_field.h"
#include "output/formatters.h"
#include "output/rows.h"
#include "values/values.h"

namespace udfrun {

namespace {

// One object a row: {"line":N,"args":{"name":value,...},"result":value}.
// Argument names are the header's, which differ from one another, and live
// in an object of their own, so no name can collide with "line" or "result".
class JsonlFormatter : public Formatter {
 public:
  explicit JsonlFormatter(const std::vector<ArgumentColumn> &columns) : columns_(columns) {
    for (size_t j = 0; j < columns.size(); ++j) {
      std::string key = j == 0 ? "" : ",";
      appendJsonString(key, columns[j].name);
      key.push_back(':');
      keys_.push_back(std::move(key));
    }
  }

  std::string header() override { return {}; }

  void block(const InputBlock &input, const SUdfColumn &result, std::string &out) override {
    const SUdfDataBlock *block = input.block.get();
    // Each column's writer, chosen once a block rather than once a value
    // (local: blocks may be formatted on several threads at once).
    std::vector<Writer> writers(columns_.size());
    for (size_t j = 0; j < columns_.size(); ++j) writers[j] = jsonWriterFor(*block->udfCols[j]);
    const Writer resultWriter = jsonWriterFor(result);
    char digits[24];
    for (int32_t r = 0; r < input.rows(); ++r) {
      out += "{\"line\":";
      auto [end, ec] = std::to_chars(digits, digits + sizeof digits, input.lines[r]);
      out.append(digits, end);
      out += ",\"args\":{";
      for (size_t j = 0; j < columns_.size(); ++j) {
        out += keys_[j];
        const SUdfColumn &column = *block->udfCols[j];
        if (rowIsNull(column, r)) {
          out += "null";
        } else {
          writers[j](out, column, r, shapeAt(input, j, r));
        }
      }
      out += "},\"result\":";
      if (resultHasRow(result, r) && !rowIsNull(result, r)) {
        resultWriter(out, result, r, JsonShape::kUnknown);
      } else {
        out += "null";
      }
      out += "}\n";
    }
  }

 private:
  const std::vector<ArgumentColumn> &columns_;
  std::vector<std::string> keys_;
};

}  // namespace

std::unique_ptr<Formatter> makeJsonlFormatter(const std::vector<ArgumentColumn> &columns) {
  return std::make_unique<JsonlFormatter>(columns);
}

}  // namespace udfrun
