#include "call/reproducer.h"

#include <csignal>

#include <fmt/format.h>

#include <cstring>
#include <new>
#include <optional>

#include "call/call.h"
#include "input/source.h"
#include "input/splitter.h"
#include "values/csv_field.h"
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

SavedReproducer saveReproducer(const std::string &csv, int32_t rows, const SaveFailing &where, RerunCall rerun,
                               const ReproducerVoice &voice, const CommandFor &command) {
  SavedReproducer saved;
  WrittenFile written = writeWholeFile(where.path, csv, where.rule);
  if (written.error != 0) {
    saved.announced = fmt::format("{} {}: cannot write the reproducer: {}\n", voice.errorSaid, written.path,
                                  std::strerror(written.error));
    return saved;
  }
  saved.written = true;
  saved.path = written.path;
  // A replay of the blocks before keeps the run's blocks; else one block.
  if (!rerun.serial) rerun.blockRows = rows;
  rerun.inputPath = written.path;
  saved.command = command ? command(written.path) : rerunCommand(rerun);
  // Why the file is not where it was asked for.
  std::string why = written.path == where.path ? ""
                    : written.keptInput       ? fmt::format("{} is the input", where.path)
                                              : fmt::format("{} exists", where.path);
  const char *plural = rows == 1 ? "" : "s";
  if (voice.oneLine) {
    saved.announced = fmt::format("{} wrote {} row{} to {}{}; to run again: {}\n", voice.said, rows, plural,
                                  written.path, why.empty() ? "" : " (" + why + ")", saved.command);
  } else {
    saved.announced = fmt::format("{} reproducer: {} ({} row{}){}\n{} to reproduce: {}\n", voice.said, written.path,
                                  rows, plural, why.empty() ? "" : "; " + why, voice.said, saved.command);
  }
  return saved;
}

namespace {

struct Replay {
  std::string csv;
  int32_t rows = 0;
};

// Blocks 0 to `last` of the input at `path`, cut in blocks of `blockRows` as
// the run cut them, as a reproducer; nothing when the input cannot be read
// again.
std::optional<Replay> blocksThrough(const std::string &path, int32_t blockRows,
                                    const std::vector<ArgumentColumn> &columns, int64_t last) {
  try {
    std::unique_ptr<Source> source = openSource(path);
    Splitter splitter(*source, blockRows);
    if (!splitter.header()) return std::nullopt;
    Replay replay{reproducerHeader(columns)};
    while (std::optional<RawBlock> raw = splitter.next()) {
      InputBlock block = parseBlock(*raw, columns);
      replay.csv += reproducerRows(blockCells(block, 0, block.rows()));
      replay.rows += block.rows();
      if (raw->index >= last) return replay;
    }
  } catch (const std::exception &) {
    // Read once already: a file changed since, or no memory.
  }
  return std::nullopt;
}

}  // namespace

Explanation explainEnding(udfhost::Session &session, const InputBlock &input, const udfhost::Verdict &ended,
                          const std::vector<ArgumentColumn> &columns, const TypeSpec &resultType,
                          const udfhost::JudgeRules &rules, const SaveFailing &saveFailing,
                          udfrun::RerunCall rerun, const std::string &replayFrom, CallWatchdog *watchdog) {
  Explanation explanation;
  std::string &out = explanation.messages;
  if (ended.outcome.inInit) return explanation;  // no row is to blame: the message says where it ended
  const char *said = ended.ended() ? "udfrun: isolation:" : "udfrun: narrowed:";
  std::optional<udfhost::Narrowed> narrowed;
  udfhost::TrialCall trial;
  if (watchdog != nullptr && !session.isolated()) {
    trial = [&](SUdfDataBlock *part, SUdfColumn *result, const udfhost::CallChecks &checks) {
      ArmedCall armed(watchdog, callPlace(input, "called again to narrow its failure"), part->numOfRows);
      return session.callAfresh(part, result, checks);
    };
  }
  try {
    narrowed = udfhost::narrowFailure(session, *input.block.get(), resultType.code, resultType.bytes,
                                      session.plan().checks, rules, &ended, trial);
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
      std::optional<Replay> replay = blocksThrough(replayFrom, rerun.blockRows, columns, index);
      if (!replay) {
        return fmt::format("udfrun: error: {}: cannot read the input again to write the blocks before it\n",
                           replayFrom);
      }
      rerun.serial = true;
      return saveReproducer(replay->csv, replay->rows, saveFailing, rerun, {said, "udfrun: error:", true}).announced;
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
                        said] {
      return saveReproducer(csv, count, saveFailing, rerun, {said, "udfrun: error:", true}).announced;
    };
  }
  return explanation;
}

}  // namespace udfrun
