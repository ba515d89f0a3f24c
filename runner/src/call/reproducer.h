// The reproducer of a failing call: its rows as a CSV file that udfrun reads
// back as the same block, and what udfrun says about a call whose worker
// ended (narrowed to the row that triggers it, with the command that runs
// the saved rows again, or, for a call that fails only after the calls
// before it, all of them replayed in order).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "call/call_watchdog.h"
#include "input/parse.h"
#include "output/whole_file.h"
#include "call/rerun.h"
#include "udfhost/session.h"
#include "udfhost/verdict.h"
#include "values/types.h"

namespace udfrun {

// One cell of a reproducer: its text as udfrun reads it, or a null.
struct Cell {
  std::string text;
  bool null = false;
};

// Rows [first, first + count) of the block as cells, in the text forms
// udfrun reads.
std::vector<std::vector<Cell>> blockCells(const InputBlock &input, int32_t first, int32_t count);

// A CSV file udfrun reads back as the same rows: the typed header, then one
// record a row, every value quoted and every null the unquoted word NULL (so
// that "" and the text NULL stay values, and a row of one null is no blank
// line).
std::string reproducerCsv(const std::vector<ArgumentColumn> &columns, const std::vector<std::vector<Cell>> &rows);
// Its two parts: the header line, and the records of `rows`.
std::string reproducerHeader(const std::vector<ArgumentColumn> &columns);
std::string reproducerRows(const std::vector<std::vector<Cell>> &rows);

// "name(1, "a,b", NULL)": a call as a person reads it.
std::string callText(const std::string &name, const std::vector<Cell> &row);

// What udfrun says about a call whose worker ended or that returned a
// failure status: lines for the error
// stream said at once, and, with a file to save the failing rows to, the
// step that writes it and says so. Only the writer of the output takes
// that step, for the one block whose messages it prints: so one file, the
// rows the message names, however many blocks fail at once.
struct Explanation {
  std::string messages;
  std::function<std::string()> save;  // empty: nothing to save
};

// Where the failing rows go: the path, and when an existing file there may
// be replaced (output/whole_file.h).
struct SaveFailing {
  std::string path;  // empty: not saved
  WholeFileRule rule;
};

// How udfrun announces a reproducer: the words its lines start with, and
// whether the rerun command ends the one line that names the file (run's
// "wrote N rows to PATH; to run again: ...") or follows on a line of its own.
struct ReproducerVoice {
  std::string_view said;       // "udfrun: isolation:", "udfrun fuzz:"
  std::string_view errorSaid;  // "udfrun: error:"
  bool oneLine = false;
};

struct SavedReproducer {
  bool written = false;
  std::string path;       // where it was written
  std::string announced;  // the lines that name the file and the command, or why it could not be written
  std::string command;    // the command that runs it again; empty when not written
};

// The one writer of a reproducer: `csv` (`rows` rows, from reproducerCsv) to
// `where` (a fresh name beside a file its rule keeps), announced in `voice`
// with the command that runs it again: `rerun` with the file as its input
// and its rows as one block, or what `command` makes of the file's path
// (a command that replays more than the file's rows).
using CommandFor = std::function<std::string(const std::string &path)>;
SavedReproducer saveReproducer(const std::string &csv, int32_t rows, const SaveFailing &where, RerunCall rerun,
                               const ReproducerVoice &voice, const CommandFor &command = {});

// After a call of `session` did not return (`ended` ended its worker, in
// workers) or returned a failure status (see explainsFailure): the first row
// of the block that fails the same way (narrowed in fresh workers, or afresh
// in this process, each trial judged on its own with `rules`) with its line
// and arguments, and, with a `saveFailing` path, those rows to write there
// as CSV and the command that runs them again (`rerun`, its input and block
// rows filled in). When the block does not fail again afresh and
// `replayFrom` names the input file it came from (read in blocks of
// rerun.blockRows), the function may keep state between calls: every block
// up to it is written instead, and the command replays them in order with
// --serial. Lines for the error stream, each starting "udfrun: isolation: "
// after an ending, "udfrun: narrowed: " after a status. Inside udfrun,
// `watchdog` (when given) bounds each trial as it does a call of the block.
Explanation explainEnding(udfhost::Session &session, const InputBlock &input, const udfhost::Verdict &ended,
                          const std::vector<ArgumentColumn> &columns, const TypeSpec &resultType,
                          const udfhost::JudgeRules &rules, const SaveFailing &saveFailing,
                          udfrun::RerunCall rerun, const std::string &replayFrom = {},
                          CallWatchdog *watchdog = nullptr);

}  // namespace udfrun
