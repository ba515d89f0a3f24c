// The options that shape a call, a row each: the names every command line
// declares them by, their help and default, and what the command that
// reruns a call writes. Declared here, below the commands, so that the
// reproducer's command and the command lines cannot disagree on a name.
#pragma once

#include <chrono>
#include <cstdint>

#include "udfhost/session.h"

namespace udfrun {

struct OptionRow {
  const char *names;  // as CLI11 takes them: "-f,--function"
  const char *name;   // the long name alone, as a command is written with it
  const char *help;   // the help of the commands that say nothing of their own
};

namespace option {

inline constexpr OptionRow kPlugin{"PLUGIN", "PLUGIN", "The plug-in's shared library"};
inline constexpr OptionRow kInput{"INPUT", "INPUT", "CSV input file (.gz too), or - for standard input"};
inline constexpr OptionRow kFunction{"-f,--function", "--function", "Function name (default: from the file name)"};
inline constexpr OptionRow kResultType{"-r,--result-type", "--result-type", "Result column type"};
inline constexpr OptionRow kBlockRows{"-b,--block-rows", "--block-rows", "Rows per block handed to one call"};
inline constexpr OptionRow kTimeout{"--timeout", "--timeout", "Seconds a call may take before its worker is ended"};
inline constexpr OptionRow kStrictNulls{"--strict-nulls", "--strict-nulls",
                                        "The function is strict: null in, null out"};
inline constexpr OptionRow kNoIsolate{"--no-isolate", "--no-isolate",
                                      "Call the plug-in inside udfrun instead of in worker processes"};
inline constexpr OptionRow kThreads{"-j,--threads", "--threads",
                                    "Calls at once, each block on its own result column (default: one per core, at "
                                    "most 16 and at most --workers)"};
inline constexpr OptionRow kSerial{
    "--serial", "--serial",
    "One call at a time, in input order, in one worker (--threads 1), for a function that keeps state"};
inline constexpr OptionRow kWorkers{
    "-w,--workers", "--workers",
    "Threads that parse, check and format blocks (default: one per core but one; at most 8 with --serial)"};
inline constexpr OptionRow kFormat{"--format", "--format",
                                   "Output: table, csv or jsonl (default: table on a terminal, else csv)"};
inline constexpr OptionRow kCheck{
    "-c,--check", "--check",
    "Check each result against the column invariants and the scalar contract; exit 5 on a violation"};
inline constexpr OptionRow kSaveFailing{"--save-failing", "--save-failing",
                                        "Write the failing rows to this CSV file (a fresh name beside it if it exists)"};
inline constexpr OptionRow kOverwrite{"--overwrite", "--overwrite",
                                      "With --save-failing: replace the file if it exists (never the input)"};
inline constexpr OptionRow kWithLines{"--with-lines", "--with-lines",
                                      "CSV: each row's input line first, as a column line:bigint"};
inline constexpr OptionRow kVersion{"--version", "--version", "Print udfrun's version (the kit's) and exit"};
// Generated blocks (fuzz, bench --args).
inline constexpr OptionRow kArgs{"-a,--args", "--args", "Argument types, like int,varchar(8),json (or x:int,...)"};
inline constexpr OptionRow kSeed{"--seed", "--seed", "Seed of the generated blocks"};
inline constexpr OptionRow kTime{"--time", "--time", "Seconds to fuzz"};
inline constexpr OptionRow kRuns{"--runs", "--runs", "Stop after this many calls (default: only --time)"};
inline constexpr OptionRow kMaxRows{"--max-rows", "--max-rows", "Most rows in a generated block"};
inline constexpr OptionRow kNoConstants{
    "--no-constants", "--no-constants",
    "Draw no constants of the plug-in's read-only data (doubles, floats, integers, strings)"};
inline constexpr OptionRow kCases{"--cases", "--cases", "A case file whose values to draw too (repeatable)"};
inline constexpr OptionRow kDict{"--dict", "--dict",
                                 "A dictionary in libFuzzer's format whose entries to draw too"};
inline constexpr OptionRow kFailRealloc{"--fail-realloc", "--fail-realloc",
                                        "Make the K-th realloc() inside each call fail (as udfrun fuzz reports it)"};

}  // namespace option

// The defaults, written once (--timeout's is udfhost::kDefaultCallTimeout).
inline constexpr const char *kDefaultResultType = "int";
inline constexpr int32_t kDefaultBlockRows = 4096;
inline constexpr const char *kDefaultFormat = "auto";

}  // namespace udfrun
