// Exit statuses, in one place: udfrun's own, as a table of what each means
// (which the help and the docs show), and what a verdict comes to.
#pragma once

#include <optional>
#include <string>

#include "udfhost/verdict.h"

namespace udfhost {

// udfrun's exit statuses (and the fuzz driver's).
enum ExitStatus : int {
  kExitOk = 0,
  kExitPluginFailed = 1,  // a call returned a failure status or left a malformed result
  kExitUsage = 2,         // bad command line
  kExitBadInput = 3,      // the input is malformed or cannot be read
  kExitLoadFailed = 4,    // the plug-in does not load or lacks an entry point
  kExitCheckFailed = 5,   // a violation: any --check finds, or what every run checks
  kExitCrashed = 6,       // a call crashed, exited, hung or left an unreadable result (in its worker)
  kExitTestFailed = 7,    // udfrun test: a case failed; udfrun fuzz: a finding
  kExitOutOfMemory = 8,   // memory ran out, in udfrun or in a worker, wherever it happened
  kExitNothingTested = 9, // udfrun fuzz, the coverage route: every call was refused; udfrun test: no cases
};

// One row of the table of exit statuses.
struct ExitStatusRow {
  int status;           // kSignalStatus stands for 128 + N
  const char *shown;    // "6", "128 + N"
  const char *name;     // "crashed"
  const char *meaning;  // as the docs' table says it (`code` in backquotes)
  // Which status a command tells when several failures happen (udfrun diff,
  // two builds and many blocks): the most severe; 0 for what is no failure
  // of a call.
  int severity;
};

// Stands for 128 + N, stopped by signal N.
inline constexpr int kSignalStatus = 128;

inline constexpr ExitStatusRow kExitStatuses[] = {
    {kExitOk, "0", "ok", "success", 0},
    {kExitPluginFailed, "1", "plugin-failed",
     "a call returned a failure status, or left a malformed result column (its results are not shown)", 1},
    {kExitUsage, "2", "usage", "bad command line", 0},
    {kExitBadInput, "3", "bad-input",
     "bad input data, input that cannot be read (or that shrinks while it is read), or output that cannot be "
     "written",
     0},
    {kExitLoadFailed, "4", "load-failed", "the plug-in does not load or lacks an entry point", 0},
    {kExitCheckFailed, "5", "check-failed",
     "`--check` found a violation; in every run, a call that wrote to its arguments, changed the result's "
     "colMeta or left its row count unlike the block's (its results are not shown)",
     2},
    {kExitCrashed, "6", "crashed",
     "a call crashed, exited, hung or left a result that cannot be read: its worker ended; also a worker that "
     "cannot start",
     4},
    {kExitTestFailed, "7", "test-failed",
     "`udfrun test`: a case failed; `udfrun fuzz`: a finding; `udfrun diff`: rows differ; `udfrun bench`: "
     "slower than `--fail-if-slower`",
     0},
    {kExitOutOfMemory, "8", "out-of-memory",
     "out of memory, wherever it ran out: in udfrun, or in a worker by itself; also a thread that a limit "
     "(`ulimit -v`, `ulimit -u`) refuses",
     3},
    {kExitNothingTested, "9", "nothing-tested",
     "nothing was tested: `udfrun fuzz` (or the coverage route) where the function refused every call, or "
     "`udfrun test` on a case file that holds no cases",
     0},
    {kSignalStatus, "128 + N", "signal", "stopped by signal N (SIGTERM 143, SIGINT 130) after a whole block", 0},
};

// The row of `status` (128 + N: the signal row), or null.
const ExitStatusRow *exitStatusRow(int status);

// The row's severity; 0 for a status without one.
int exitSeverity(int status);

// The more severe of two statuses (the first when they are as severe).
int moreSevere(int a, int b);

// The status a run ends with after this verdict, when the verdict ends the
// run: kExitPluginFailed for a failure status or a malformed result,
// kExitCheckFailed for a contract violation, kExitCrashed when the worker
// ended, kExitOutOfMemory when memory ran out in the host or a worker ran
// out by itself.
// kExitOk for a success.
ExitStatus exitStatusFor(const Verdict &verdict);


}  // namespace udfhost
