#include "call/reproducer.h"

#include <csignal>

#include <fmt/format.h>

#include <fstream>
#include <new>

#include "output/csv_field.h"
#include "udfhost/narrow.h"
#include "values/values.h"

namespace udfrun {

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
  for (const Cell &c : row) {
    if (!args.empty()) args += ", ";
    if (c.null) {
      args += "NULL";
    } else {
      appendCsvField(args, c.text);
    }
  }
  return fmt::format("{}({})", name, args);
}

std::string reproducerCsv(const std::vector<ArgumentColumn> &columns, const std::vector<std::vector<Cell>> &rows) {
  std::string out;
  for (size_t j = 0; j < columns.size(); ++j) {
    if (j) out += ',';
    appendCsvField(out, columns[j].name + ":" + columns[j].type.name);
  }
  out += '\n';
  for (const std::vector<Cell> &row : rows) {
    for (size_t j = 0; j < row.size(); ++j) {
      if (j) out += ',';
      if (row[j].null) {
        out += "NULL";
      } else {
        appendCsvField(out, row[j].text, true);
      }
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

std::string explainEnding(udfhost::Session &session, const InputBlock &input, const udfhost::Verdict &ended,
                          const std::vector<ArgumentColumn> &columns, const TypeSpec &resultType,
                          const udfhost::JudgeRules &rules, const std::string &saveFailing,
                          udfrun::RerunCall rerun) {
  std::string out;
  if (ended.outcome.inInit) return out;  // no row is to blame: the message says where it ended
  std::optional<udfhost::Narrowed> narrowed;
  try {
    narrowed = udfhost::narrowFailure(session, *input.block.get(), resultType.code, resultType.bytes,
                                      session.plan().checks, rules,
                                      udfhost::sameFailure(ended));
  } catch (const std::bad_alloc &) {
    return "udfrun: isolation: out of memory narrowing the block to its first failing row\n";
  }
  int32_t from = 0, count = input.rows();
  if (narrowed && input.rows() > 0) {
    std::vector<std::vector<Cell>> row = blockCells(input, narrowed->row, 1);
    out += fmt::format("udfrun: isolation: first triggered by line {} (row {} of the block){}: {}\n",
                       input.lines[static_cast<size_t>(narrowed->row)], narrowed->row + 1,
                       narrowed->alone ? "" : ", after the rows before it",
                       callText(session.functionName(), row[0]));
    from = narrowed->first;
    count = narrowed->count;
  } else if (input.rows() > 0 && ended.outcome.ending == udfhost::CallOutcome::Ending::kSignal &&
             ended.outcome.signal == SIGKILL) {
    // Nothing in a worker sends itself SIGKILL: it came from outside.
    out += "udfrun: isolation: the block does not fail again in a fresh worker: the SIGKILL came from outside "
           "the function (another process, or the kernel's out-of-memory killer)\n";
  } else if (input.rows() > 0) {
    out += "udfrun: isolation: the block does not fail again in a fresh worker (does the function keep state "
           "between calls?)\n";
  }
  if (!saveFailing.empty()) {
    if (writeTextFile(saveFailing, reproducerCsv(columns, blockCells(input, from, count)))) {
      rerun.blockRows = count;
      rerun.inputPath = saveFailing;
      out += fmt::format("udfrun: isolation: wrote {} row{} to {}; to run again: {}\n", count, count == 1 ? "" : "s",
                         saveFailing, udfrun::rerunCommand(rerun));
    } else {
      out += fmt::format("udfrun: error: {}: cannot write the failing rows\n", saveFailing);
    }
  }
  return out;
}

}  // namespace udfrun
