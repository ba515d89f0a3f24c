// What udfrun says about a call that did not return, and how it narrows the
// call's block to the row that triggers it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/parse.h"
#include "udfhost/caller.h"
#include "udfhost/worker.h"
#include "values/types.h"

namespace udfrun {

// The default time limit of one call in a worker.
constexpr int kDefaultTimeoutSeconds = 5;

struct FirstFailingRow {
  int32_t row = 0;     // 0-based, in the block
  bool alone = false;  // the row fails on its own, not only after the rows before it
  udfhost::CallOutcome outcome;  // of the shortest failing run
};

// Whether a call fails, from its outcome and its result column.
using FailureTest = std::function<bool(const udfhost::CallOutcome &, const SUdfColumn &)>;

// The first row of `block` at which `fails` holds: the shortest prefix of the
// block that fails, found by re-running prefixes in fresh workers (each probe
// with `checks`), then whether its last row fails alone. Nothing when the
// whole block does not fail again in a fresh worker. Throws std::bad_alloc.
std::optional<FirstFailingRow> narrowFailure(udfhost::WorkerCaller &caller, const SUdfDataBlock &block,
                                             const TypeSpec &resultType, const udfhost::CallChecks &checks,
                                             const FailureTest &fails);

// After a call in a worker of `caller` did not return: the first row of the
// block that triggers it (found in fresh workers) with its line and
// arguments, and, with a `saveFailing` path, that row (or the rows up to it)
// written there as CSV, with `rerunCommand` and the path: the command that
// runs it again. Lines for the
// error stream, each starting "udfrun: ".
std::string explainEnding(udfhost::WorkerCaller &caller, const InputBlock &input,
                          const std::vector<ArgumentColumn> &columns, const TypeSpec &resultType,
                          const std::string &functionName, const std::string &saveFailing,
                          const udfhost::CallChecks &checks, const std::string &rerunCommand);

// One cell of a reproducer: its text as udfrun reads it, or a null.
struct Cell {
  std::string text;
  bool null = false;
};

// One CSV field: quoted when it holds a comma, a quote or a line break, or
// when `force` (so that "" and the text NULL stay values).
std::string csvField(std::string_view text, bool force = false);

// A CSV file udfrun reads back as the same block: the typed header, then one
// record per row.
std::string reproducerCsv(const std::vector<ArgumentColumn> &columns, const std::vector<std::vector<Cell>> &rows);

// Writes `text` to `path`; false (with errno set) when it cannot.
bool writeTextFile(const std::string &path, const std::string &text);

}  // namespace udfrun
