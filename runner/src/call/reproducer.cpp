#include "call/reproducer.h"

#include <csignal>

#include <fmt/format.h>

#include <cstring>
#include <fstream>
#include <new>
#include <optional>

#include "input/source.h"
#include "input/splitter.h"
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
  return reproducerHeader(columns) + reproducerRows(rows);
}

std::string reproducerHeader(const std::vector<ArgumentColumn> &columns) {
  std::string out;
  for (size_t j = 0; j < columns.size(); ++j) {
    if (j) out += ',';
    appendCsvField(out, columns[j].name + ":" + columns[j].type.name);
  }
  out += '\n';
  return out;
}

std::string reproducerRows(const std::vector<std::vector<Cell>> &rows) {
  std::string out;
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

namespace {

// Blocks 0 to `last` of the input at `path`, cut in blocks of `blockRows` as
// the run cut them, as a reproducer; nothing when the input cannot be read
// again.
std::optional<std::string> blocksThrough(const std::string &path, int32_t blockRows,
                                         const std::vector<ArgumentColumn> &columns, int64_t last) {
  try {
    std::unique_ptr<Source> source = openSource(path);
    Splitter splitter(*source, blockRows);
    if (!splitter.header()) return std::nullopt;
    std::string csv = reproducerHeader(columns);
    while (std::optional<RawBlock> raw = splitter.next()) {
      InputBlock block = parseBlock(*raw, columns);
      csv += reproducerRows(blockCells(block, 0, block.rows()));
      if (raw->index >= last) return csv;
    }
  } catch (const std::exception &) {
    // Read once already: a file changed since, or no memory.
  }
  return std::nullopt;
}

}  // namespace

bool writeTextFile(const std::string &path, const std::string &text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return false;
  file << text;
  return static_cast<bool>(file.flush());
}

Explanation explainEnding(udfhost::Session &session, const InputBlock &input, const udfhost::Verdict &ended,
                          const std::vector<ArgumentColumn> &columns, const TypeSpec &resultType,
                          const udfhost::JudgeRules &rules, const SaveFailing &saveFailing,
                          udfrun::RerunCall rerun, const std::string &replayFrom) {
  Explanation explanation;
  std::string &out = explanation.messages;
  if (ended.outcome.inInit) return explanation;  // no row is to blame: the message says where it ended
  const char *said = ended.ended() ? "udfrun: isolation:" : "udfrun: narrowed:";
  std::optional<udfhost::Narrowed> narrowed;
  try {
    narrowed = udfhost::narrowFailure(session, *input.block.get(), resultType.code, resultType.bytes,
                                      session.plan().checks, rules, udfhost::sameFailure(ended));
  } catch (const std::bad_alloc &) {
    out = fmt::format("{} out of memory narrowing the block to its first failing row\n", said);
    return explanation;
  }
  int32_t from = 0, count = input.rows();
  if (narrowed && input.rows() > 0) {
    std::vector<std::vector<Cell>> row = blockCells(input, narrowed->row, 1);
    out += fmt::format("{} first triggered by line {} (row {} of the block){}: {}\n", said,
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
  } else if (input.rows() > 0 && input.index > 0 && !saveFailing.path.empty()) {
    // No block to blame alone: the calls before it may be part of the fault.
    out += fmt::format("{} the block does not fail again {}: if the function keeps state between calls, the {} "
                       "block{} before it, called in order, show the fault\n",
                       said, session.isolated() ? "in a fresh worker" : "when called again", input.index,
                       input.index == 1 ? "" : "s");
    if (replayFrom.empty() || replayFrom == "-") {
      out += fmt::format("{} the input was standard input, which cannot be read again: save it to a file and run "
                         "that with --serial to replay every block in order\n",
                         said);
      return explanation;
    }
    explanation.save = [replayFrom, columns, index = input.index, saveFailing, rerun, said]() mutable {
      std::optional<std::string> csv = blocksThrough(replayFrom, rerun.blockRows, columns, index);
      if (!csv) {
        return fmt::format("udfrun: error: {}: cannot read the input again to write the blocks before it\n",
                           replayFrom);
      }
      WrittenFile written = writeWholeFile(saveFailing.path, *csv, saveFailing.rule);
      if (written.error != 0) {
        return fmt::format("udfrun: error: {}: cannot write the failing rows: {}\n", written.path,
                           std::strerror(written.error));
      }
      rerun.inputPath = written.path;
      rerun.serial = true;
      return fmt::format("{} wrote blocks 1 to {} to {}; to replay them in order: {}\n", said, index + 1,
                         written.path, udfrun::rerunCommand(rerun));
    };
    return explanation;
  } else if (input.rows() > 0) {
    out += fmt::format("{} the block does not fail again {} (does the function keep state between calls?{})\n",
                       said, session.isolated() ? "in a fresh worker" : "when called again",
                       input.index > 0 ? " --save-failing FILE writes the blocks before it, to replay in order "
                                         "with --serial"
                                       : "");
  }
  if (!saveFailing.path.empty()) {
    // The text now, while the block is at hand; the file when it is said.
    explanation.save = [csv = reproducerCsv(columns, blockCells(input, from, count)), count, saveFailing, rerun,
                        said]() mutable {
      WrittenFile written = writeWholeFile(saveFailing.path, csv, saveFailing.rule);
      if (written.error != 0) {
        return fmt::format("udfrun: error: {}: cannot write the failing rows: {}\n", written.path,
                           std::strerror(written.error));
      }
      rerun.blockRows = count;
      rerun.inputPath = written.path;
      std::string note = written.path == saveFailing.path ? ""
                         : written.keptInput      ? fmt::format(" ({} is the input)", saveFailing.path)
                                                  : fmt::format(" ({} exists)", saveFailing.path);
      return fmt::format("{} wrote {} row{} to {}{}; to run again: {}\n", said, count, count == 1 ? "" : "s",
                         written.path, note, udfrun::rerunCommand(rerun));
    };
  }
  return explanation;
}

}  // namespace udfrun
