// udfrun's run and test commands in the test process (in_process.h), with
// the options a test starts from.
#pragma once

#include <string>

#include "call/call_options.h"
#include "commands/cases/test.h"
#include "commands/run.h"
#include "in_process.h"
#include "output/format.h"

// `udfrun PLUGIN - --format FORMAT -q`.
inline udfrun::RunOptions quietRun(const std::string &plugin, const std::string &format = "csv") {
  udfrun::RunOptions options;
  options.pluginPath = plugin;
  options.resultType = udfrun::parseTypeSpec(udfrun::kDefaultResultType);
  options.format = udfrun::outputFormatNamed(format);
  options.summary = false;
  return options;
}

// The run command on `options`, reading `input` as its standard input ("-")
// unless the options name a file.
inline CommandRun runWith(const udfrun::RunOptions &options, const std::string &input = "") {
  return runInProcess(input, [&](std::ostream &out, std::ostream &err) { return udfrun::run(options, out, err); });
}

// `udfrun test PLUGIN FILE`.
inline udfrun::TestOptions caseFileTest(const std::string &plugin, const std::string &file) {
  udfrun::TestOptions options;
  options.pluginPath = plugin;
  options.caseFiles = {file};
  return options;
}

// The test command on `options`.
inline CommandRun testWith(const udfrun::TestOptions &options) {
  return runInProcess("", [&](std::ostream &out, std::ostream &err) { return udfrun::runTests(options, out, err); });
}

inline CommandRun testWith(const std::string &plugin, const std::string &file) {
  return testWith(caseFileTest(plugin, file));
}
