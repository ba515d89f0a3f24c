#include "commands/compare/diff_output.h"

#include <fmt/format.h>

#include <algorithm>

#include "commands/compare/block_rows.h"
#include "output/rows.h"
#include "values/values.h"

namespace udfrun {

namespace {

// "old" and "new", unless an argument already has the name.
std::string freeName(const std::vector<ArgumentColumn> &columns, const std::string &name) {
  auto taken = [&](const std::string &n) {
    return std::any_of(columns.begin(), columns.end(), [&](const ArgumentColumn &c) { return c.name == n; });
  };
  std::string candidate = name;
  for (int i = 2; taken(candidate); ++i) candidate = fmt::format("{}_result{}", name, i == 2 ? "" : std::to_string(i));
  return candidate;
}

void appendJsonValue(std::string &out, const SUdfColumn &column, int32_t row) {
  if (rowIsNull(column, row)) {
    out += "null";
  } else {
    appendValueJson(out, column, row);
  }
}

}  // namespace

DiffFormatter::DiffFormatter(OutputFormat format, const std::vector<ArgumentColumn> &columns,
                             const TypeSpec &resultType)
    : format_(format), arguments_(columns), shown_(columns) {
  shown_.push_back({freeName(columns, "old"), resultType});
  if (format_ == OutputFormat::kJsonl) {
    for (size_t j = 0; j < arguments_.size(); ++j) {
      std::string key = j == 0 ? "" : ",";
      appendJsonString(key, arguments_[j].name);
      key.push_back(':');
      jsonKeys_.push_back(std::move(key));
    }
  } else {
    formatter_ = makeFormatter(format_, shown_, freeName(columns, "new"), resultType);
  }
}

std::string DiffFormatter::header() { return formatter_ ? formatter_->header() : std::string(); }

std::string DiffFormatter::finish() { return formatter_ ? formatter_->finish() : std::string(); }

void DiffFormatter::rows(const InputBlock &input, const SUdfColumn &oldResult, const SUdfColumn &newResult,
                         const std::vector<int32_t> &rows, std::string &out) {
  if (rows.empty()) return;
  InputBlock picked = selectRows(input, rows);
  udfhost::Column oldPicked = copyRows(oldResult, rows);
  udfhost::Column newPicked = copyRows(newResult, rows);
  if (formatter_) {
    // The old result travels as one more column of the block.
    std::vector<udfhost::Column> columns = std::move(picked.block.columns());
    columns.push_back(std::move(oldPicked));
    picked.block = udfhost::Block(static_cast<int32_t>(rows.size()), std::move(columns));
    formatter_->block(picked, *newPicked.get(), out);
    return;
  }
  const SUdfDataBlock *block = picked.block.get();
  for (int32_t r = 0; r < picked.rows(); ++r) {
    out += fmt::format("{{\"line\":{},\"args\":{{", picked.lines[static_cast<size_t>(r)]);
    for (size_t j = 0; j < arguments_.size(); ++j) {
      out += jsonKeys_[j];
      const SUdfColumn &column = *block->udfCols[j];
      if (rowIsNull(column, r)) {
        out += "null";
      } else {
        appendValueJson(out, column, r, shapeAt(picked, j, r));
      }
    }
    out += "},\"old\":";
    appendJsonValue(out, *oldPicked.get(), r);
    out += ",\"new\":";
    appendJsonValue(out, *newPicked.get(), r);
    out += "}\n";
  }
}

}  // namespace udfrun
