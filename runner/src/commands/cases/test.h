// `udfrun test`: runs a plug-in on case files and reports every case whose
// result is not the one expected.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "udfhost/session.h"

namespace udfrun {

struct TestOptions {
  std::string pluginPath;
  std::string functionName;  // overrides the case files' and the file name's
  std::vector<std::string> caseFiles;
  bool isolate = true;
  std::chrono::milliseconds timeout = udfhost::kDefaultCallTimeout;
  bool strictNulls = false;  // for every file, as if each said strict-nulls
  bool verbose = false;      // also list the cases that pass
};

// Returns kExitOk, kExitTestFailed, kExitBadInput (a case file is malformed
// or missing) or kExitLoadFailed. Reports go to `out`, errors to `err`.
int runTests(const TestOptions &options, std::ostream &out, std::ostream &err);

}  // namespace udfrun
