#include "session/isolation.h"

#include <fmt/format.h>

#include <cstring>
#include <fstream>

#include "udfhost/checking_caller.h"
#include "udfhost/column.h"
#include "values/values.h"

namespace udfrun {

std::optional<FirstFailingRow> narrowFailure(udfhost::WorkerCaller &caller, const SUdfDataBlock &block,
                                             const TypeSpec &resultType, const udfhost::CallChecks &checks,
                                             const FailureTest &fails) {
  auto probe = [&](int32_t first, int32_t count, udfhost::CallOutcome *keep) {
    udfhost::Block part = udfhost::copyRows(block, first, count);
    udfhost::Column result(resultType.code, resultType.bytes);
    udfhost::CallOutcome outcome = caller.call(part.get(), result.get(), checks, true);
    bool failed = fails(outcome, *result.get());
    if (failed && keep) *keep = outcome;
    return failed;
  };
  FirstFailingRow found;
  int32_t rows = block.numOfRows;
  if (rows <= 0 || !probe(0, rows, &found.outcome)) return std::nullopt;
  int32_t lo = 1, hi = rows;  // the prefix of hi rows fails
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (probe(0, mid, &found.outcome)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  found.row = hi - 1;
  found.alone = hi == 1 || probe(found.row, 1, nullptr);
  return found;
}

namespace {

// Rows [first, first + count) of the block as cells, in the text forms
// udfrun reads.
std::vector<std::vector<Cell>> blockCells(const InputBlock &input, int32_t first, int32_t count) {
  const SUdfDataBlock &block = *input.block.get();
  std::vector<std::vector<Cell>> rows;
  for (int32_t r = first; r < first + count; ++r) {
    std::vector<Cell> row;
    for (int32_t j = 0; j < block.numOfCols; ++j) {
      const SUdfColumn &c = *block.udfCols[j];
      bool var = IS_VAR_DATA_TYPE(c.colMeta.type);
      Cell cell;
      cell.null = c.colMeta.type == TSDB_DATA_TYPE_NULL || (var ? udfColDataIsNull_var(&c, r) : udfColDataIsNull_f(&c, r));
      if (!cell.null) {
        const std::vector<JsonShape> &shapes = input.jsonShapes.size() > static_cast<size_t>(j)
                                                   ? input.jsonShapes[static_cast<size_t>(j)]
                                                   : std::vector<JsonShape>();
        JsonShape shape = shapes.size() > static_cast<size_t>(r) ? shapes[static_cast<size_t>(r)] : JsonShape::kUnknown;
        appendValueText(cell.text, c, r, shape);
      }
      row.push_back(std::move(cell));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string callText(const std::string &name, const std::vector<Cell> &row) {
  std::string args;
  for (const Cell &c : row) args += (args.empty() ? "" : ", ") + (c.null ? std::string("NULL") : csvField(c.text));
  return fmt::format("{}({})", name, args);
}

}  // namespace

std::string explainEnding(udfhost::WorkerCaller &caller, const InputBlock &input,
                          const std::vector<ArgumentColumn> &columns, const TypeSpec &resultType,
                          const std::string &functionName, const std::string &saveFailing,
                          const udfhost::CallChecks &checks, const std::string &rerunCommand) {
  std::string out;
  std::optional<FirstFailingRow> first;
  try {
    first = narrowFailure(caller, *input.block.get(), resultType, checks,
                          [](const udfhost::CallOutcome &o, const SUdfColumn &) { return !o.returned(); });
  } catch (const std::bad_alloc &) {
    return "udfrun: isolation: out of memory narrowing the block to its first failing row\n";
  }
  int32_t from = 0, count = input.rows();
  if (first) {
    std::vector<std::vector<Cell>> row = blockCells(input, first->row, 1);
    out += fmt::format("udfrun: isolation: first triggered by line {} (row {} of the block){}: {}\n",
                       input.lines[static_cast<size_t>(first->row)], first->row + 1,
                       first->alone ? "" : ", after the rows before it", callText(functionName, row[0]));
    from = first->alone ? first->row : 0;
    count = first->row + 1 - from;
  } else if (input.rows() > 0) {
    out += "udfrun: isolation: the block does not fail again in a fresh worker (does the function keep state "
           "between calls?)\n";
  }
  if (!saveFailing.empty()) {
    if (writeTextFile(saveFailing, reproducerCsv(columns, blockCells(input, from, count)))) {
      out += fmt::format("udfrun: isolation: wrote {} row{} to {}; to run again: {} {}\n", count,
                         count == 1 ? "" : "s", saveFailing, rerunCommand, saveFailing);
    } else {
      out += fmt::format("udfrun: error: {}: cannot write the failing rows\n", saveFailing);
    }
  }
  return out;
}

std::string csvField(std::string_view text, bool force) {
  if (!force && text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted.push_back('"');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

std::string reproducerCsv(const std::vector<ArgumentColumn> &columns, const std::vector<std::vector<Cell>> &rows) {
  std::string out;
  for (size_t j = 0; j < columns.size(); ++j) {
    if (j) out += ',';
    out += csvField(columns[j].name + ":" + columns[j].type.name);
  }
  out += '\n';
  for (const std::vector<Cell> &row : rows) {
    for (size_t j = 0; j < row.size(); ++j) {
      if (j) out += ',';
      // Quoted unless null, so that "" and the text NULL stay values.
      if (!row[j].null) out += csvField(row[j].text, true);
    }
    out += '\n';
  }
  return out;
}

bool writeTextFile(const std::string &path, const std::string &text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return false;
  file << text;
  return static_cast<bool>(file.flush());
}

}  // namespace udfrun
