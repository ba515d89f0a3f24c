// `udfrun diff`: two builds of a function called on the same blocks, each in
// its own workers, and every row whose results differ shown with its line,
// its arguments, the old result and the new one.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

#include "call/call_options.h"
#include "output/format.h"
#include "values/types.h"

namespace udfrun {

struct DiffOptions {
  std::string oldPath, newPath;
  std::string functionName;     // both builds' (each from its file name when empty)
  std::string newFunctionName;  // the new build's, when it was renamed
  std::string inputPath = "-";
  TypeSpec resultType;
  int32_t blockRows = kDefaultBlockRows;
  bool strictNulls = false;
  bool isolate = true;
  std::chrono::milliseconds timeout = udfhost::kDefaultCallTimeout;
  double tolerance = 0;  // float results match within it, as in case files
  int64_t maxRowsShown = 20;
  OutputFormat format = OutputFormat::kTable;
  bool withLines = false;  // CSV: each row's input line first (the others show it always)
};

// Rows that differ go to `out`, messages and the summary line to `err`.
// Returns kExitOk when no row differs, kExitTestFailed when some do, or the
// status of a failure on either side (the worst, when several), named in
// its message.
int diff(const DiffOptions &options, std::ostream &out, std::ostream &err);

}  // namespace udfrun
