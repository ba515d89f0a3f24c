// udfrun's run command: loads a UDF plug-in and streams the input through it,
// block by block (see pipeline.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

#include "input/source.h"
#include "call/call_options.h"
#include "output/format.h"
#include "pipeline/pipeline.h"
#include "udfhost/session.h"
#include "udfhost/verdict.h"
#include "values/types.h"

namespace udfrun {

struct RunOptions {
  std::string pluginPath;
  std::string functionName;  // from the plug-in's file name when empty
  std::string inputPath = "-";  // "-" for standard input
  TypeSpec resultType;
  int32_t blockRows = kDefaultBlockRows;
  int threads = 0;  // calls at once; 0: defaultCallThreads()
  int workers = 0;  // 0: one per core
  bool check = false;
  bool strictNulls = false;  // with check: null in, null out
  // Calls in worker processes (see udfhost/worker.h): a crash, exit() or hang
  // is reported with the block and the first row that triggers it.
  bool isolate = true;
  std::chrono::milliseconds timeout = udfhost::kDefaultCallTimeout;  // of one call in a worker
  std::string saveFailing;  // where the row that ends a worker is written as CSV
  bool overwrite = false;   // an existing file there may be replaced (never the input)
  int64_t failReallocAt = 0;  // the k-th realloc() inside each call fails (isolated only)
  OutputFormat format = OutputFormat::kTable;
  bool summary = true;    // rows, bytes and timing on the error stream
  bool progress = false;  // the progress line on the error stream
};

// The session and the rules a run's options describe.
udfhost::SessionPlan sessionPlan(const RunOptions &options);
udfhost::JudgeRules judgeRules(const RunOptions &options);

// Runs the plug-in over the input named by options.inputPath, writing results
// to `out` and messages to `err`. Returns an ExitCode.
int run(const RunOptions &options, std::ostream &out, std::ostream &err);

}  // namespace udfrun
