// What one fuzz executable fuzzes (compiled in: vesk_fuzz_target) and where
// its companions are (its command line).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "commands/fuzz.h"
#include "input/parse.h"
#include "udfhost/plugin.h"
#include "udfhost/session.h"
#include "udfhost/verdict.h"
#include "values/types.h"

namespace udffuzz {

struct Setup {
  std::string functionName;
  udfhost::UdfScalarFn function = nullptr;
  udfhost::UdfInitFn init = nullptr;
  udfhost::UdfDestroyFn destroy = nullptr;
  std::vector<udfrun::ArgumentColumn> arguments;
  udfrun::TypeSpec resultType;
  bool strictNulls = false;
  int32_t maxRows = 16;

  // From the command line, each --NAME=VALUE (the engine leaves options
  // that start with two dashes alone):
  std::string pluginPath;              // --plugin: the plug-in vesk_add_udf built, for the reproducer
  std::string sanitizedPluginPath;     // --sanitized-plugin: the same built with this build's sanitizers
  std::string udfrunPath = "udfrun";   // --udfrun
  std::string findingPath = "fuzz-finding.csv";  // --finding: the reproducer CSV
  std::vector<std::string> caseFiles;  // --cases (repeatable): seeds
  std::string seedsDir;                // --seeds: where the seeds go
  bool noConstants = false;            // --no-constants: none of the plug-in's read-only data
  std::vector<std::string> dictionaries;  // --dict (repeatable), and the engine's own -dict=
  std::chrono::milliseconds timeout = udfhost::kDefaultCallTimeout;  // the engine's -timeout, for a call in a worker
  // --replay: the file of calls (call_history.h) to make in order, once
  // each, in this process, instead of fuzzing.
  std::string replayPath;

  // The engine's own arguments, in order (argv[0] first).
  std::vector<std::string> engineArguments;
};

// The target's declarations and the command line. Throws
// std::invalid_argument for a declaration or option that cannot be.
Setup readSetup(int argc, char **argv);

// The options udfrun fuzz would take for the same function and plug-in:
// what its plan (fuzzPlan) and rules (fuzzRules) are built from.
udfrun::FuzzOptions fuzzOptions(const Setup &setup);

}  // namespace udffuzz
