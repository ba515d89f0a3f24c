// `udfrun bench`: how fast a function is, without udfrun's parsing and
// formatting in the figure. The input (or blocks generated as fuzz makes
// them) is parsed once into blocks held in memory, then the function is
// called on them over and over, each call timed alone.
//
// With a baseline, the two builds' calls are interleaved on the same blocks
// (in alternating order), so that the machine's noise falls on both alike;
// the ratio of their per-row medians comes with a bootstrap 95% interval
// over rounds (a round: every block called once or more by each build),
// drawn in blocks of consecutive rounds so that noise lasting many rounds
// widens it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "call/call_options.h"
#include "input/parse.h"
#include "values/types.h"

namespace udfrun {

struct BenchBuild {
  std::string pluginPath;
  std::string functionName;  // from the plug-in's file name when empty
};

struct BenchOptions {
  BenchBuild build;
  std::optional<BenchBuild> baseline;
  std::string inputPath = "-";
  // Generated blocks of these argument types instead of the input.
  std::vector<ArgumentColumn> generatedArguments;
  uint64_t seed = 1;
  TypeSpec resultType;
  int32_t blockRows = kDefaultBlockRows;
  double seconds = 5;
  bool isolate = false;  // in a worker process, which times the call itself
  std::chrono::milliseconds timeout = udfhost::kDefaultCallTimeout;
  std::optional<double> failIfSlower;  // exit 7 when the ratio's lower bound is above it
  bool json = false;
  int64_t bootstrapBlock = 0;  // consecutive rounds drawn together; 0: the square root of the rounds
};

// The report goes to `out` (text, or one JSON object); messages to `err`.
// Returns kExitOk, kExitTestFailed (slower than --fail-if-slower), or the
// status of what stopped it (bad input, a plug-in that does not load, a call
// that failed or ended its worker).
int bench(const BenchOptions &options, std::ostream &out, std::ostream &err);

}  // namespace udfrun
