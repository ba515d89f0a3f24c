#include "commands/compare/diff_output.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>

#include "commands/compare/block_rows.h"
#include "output/jsonl_rows.h"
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

}  // namespace

DiffFormatter::DiffFormatter(OutputFormat format, const std::vector<ArgumentColumn> &columns,
                             const TypeSpec &resultType, bool withLines)
    : format_(format), lineColumn_(withLines && format == OutputFormat::kCsv), arguments_(columns), shown_(columns) {
  shown_.push_back({freeName(columns, "old"), resultType});
  if (lineColumn_) shown_.insert(shown_.begin(), {freeName(columns, "line"), parseTypeSpec("bigint")});
  if (format_ == OutputFormat::kJsonl) {
    jsonKeys_ = jsonlArgumentKeys(arguments_);
  } else {
    formatter_ = makeFormatter(format_, shown_, freeName(columns, "new"), resultType);
  }
}

std::string DiffFormatter::header() { return formatter_ ? formatter_->header() : std::string(); }

std::string DiffFormatter::finish() { return formatter_ ? formatter_->finish() : std::string(); }

void DiffFormatter::rows(const InputBlock &input, const SUdfColumn &oldResult, const SUdfColumn &newResult,
                         const std::vector<int32_t> &rows, std::string &out) {
  if (rows.empty()) return;
  if (!formatter_) {
    // Straight from the block and the results: no rows copied.
    JsonlRows lines(jsonKeys_, input, {{"old", &oldResult}, {"new", &newResult}});
    for (int32_t r : rows) lines.append(out, r);
    return;
  }
  // The old result travels as one more column of a block of the rows.
  InputBlock picked = selectRows(input, rows);
  std::vector<udfhost::Column> columns = std::move(picked.block.columns());
  if (lineColumn_) {
    udfhost::Column lines(TSDB_DATA_TYPE_BIGINT, sizeof(int64_t));
    for (int64_t line : picked.lines) {
      lines.appendFixed(std::span<const char>(reinterpret_cast<const char *>(&line), sizeof line));
    }
    columns.insert(columns.begin(), std::move(lines));
    if (!picked.jsonShapes.empty()) picked.jsonShapes.insert(picked.jsonShapes.begin(), std::vector<JsonShape>());
  }
  columns.push_back(copyRows(oldResult, rows));
  picked.block = udfhost::Block(static_cast<int32_t>(rows.size()), std::move(columns));
  formatter_->block(picked, *copyRows(newResult, rows).get(), out);
}

}  // namespace udfrun
