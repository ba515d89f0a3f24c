// `udfrun fuzz`: calls a plug-in on generated blocks of its declared argument
// types and holds every call to the scalar contract, until the first finding.
//
// Blocks have 0, 1, 7, 8, 9, 4096 or a random number of rows up to
// maxRows; no nulls, only nulls or random ones; and each type's edge values
// from the type table (integer bounds, both zeros, NaN of either sign,
// infinities, subnormals, times at int64's bounds, empty and longest strings,
// long NCHAR, every JSON kind, zero-width and full-width opaque values) among
// random ones over the type's whole range. A block that makes realloc() calls is run again with a random
// one of them failing. Every call must return success with a well-formed
// result of the block's row count, or a negative status with the result
// still well-formed; and must not crash, hang, leak, write past a buffer or
// touch its arguments. The same seed gives the same blocks.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "udfhost/session.h"
#include "udfhost/verdict.h"

#include "input/parse.h"
#include "commands/fuzz_constants.h"
#include "values/types.h"

namespace udfrun {

struct FuzzOptions {
  std::string pluginPath;
  std::string functionName;  // from the plug-in's file name when empty
  std::vector<ArgumentColumn> arguments;
  TypeSpec resultType;
  double seconds = 10;
  int64_t maxCalls = 0;  // stop after this many calls; 0: only the time limit
  uint64_t seed = 1;
  int32_t maxRows = 65536;
  std::chrono::milliseconds timeout = udfhost::kDefaultCallTimeout;
  bool strictNulls = false;
  std::string reproducerPath = "udfrun-fuzz-finding.csv";
  // Values of the plug-in's own to draw too: the constants of its read-only
  // data (unless noConstants), and the values of these case files and
  // dictionaries (libFuzzer's format).
  bool noConstants = false;
  std::vector<std::string> caseFiles;
  std::vector<std::string> dictionaries;
  bool overwrite = false;  // an existing file there may be replaced
};

// How udfrun fuzz calls the function (in workers, holding each call to what
// it must leave alone and counting leaks) and what it holds every call to.
// The coverage-guided fuzz driver narrows and judges through the same two.
udfhost::SessionPlan fuzzPlan(const FuzzOptions &options);
udfhost::JudgeRules fuzzRules(const FuzzOptions &options);

// `count` blocks of `rows` rows each as fuzz makes them (edge values among
// random ones), half without nulls and half with random ones; the same seed
// gives the same blocks. Throws std::bad_alloc.
std::vector<udfhost::Block> generateBlocks(const std::vector<ArgumentColumn> &columns, uint64_t seed, int32_t rows,
                                           int count);

// The values of the plug-in's own that the options ask for: its constants
// (unless noConstants), its case files' and dictionaries' values. Throws
// InputError or std::invalid_argument for a case file or dictionary that
// cannot be read.
FuzzConstants fuzzConstants(const FuzzOptions &options);

// Returns kExitOk (no finding), kExitTestFailed (a finding, reproducer
// written), kExitBadInput (a case file or dictionary that cannot be read)
// or kExitLoadFailed. Progress and the finding go to `out`.
int fuzz(const FuzzOptions &options, std::ostream &out, std::ostream &err);

}  // namespace udfrun
