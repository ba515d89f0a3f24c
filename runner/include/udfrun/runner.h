// udfrun: loads a UDF plug-in and runs it, block by block, on CSV input.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "udfrun/output.h"
#include "udfrun/types.h"

namespace udfrun {

enum ExitCode : int {
  kExitOk = 0,
  kExitPluginFailed = 1,  // a call returned a failure status or left a malformed result
  kExitUsage = 2,         // bad command line
  kExitBadInput = 3,      // the CSV input is malformed
  kExitLoadFailed = 4,    // the plug-in does not load or lacks an entry point
  kExitCheckFailed = 5,   // --check found a violation
};

struct RunOptions {
  std::string pluginPath;
  std::string functionName;  // from the plug-in's file name when empty
  std::string inputName;     // for messages: the file name, or "<stdin>"
  TypeSpec resultType;
  int32_t blockRows = 4096;
  int threads = 1;
  bool check = false;
  OutputFormat format = OutputFormat::kTable;
  bool summary = true;  // calls, rows and timing on the error stream
};

// Runs the plug-in over `input` (the whole CSV text), writing results to
// `out` and messages to `err`. Returns an ExitCode.
int run(const RunOptions &options, const std::string &input, std::ostream &out, std::ostream &err);

}  // namespace udfrun
