// The options that every command line shares, declared once: each one a
// row of call/call_options.h (its names, help and default) with its check
// and its conversion, so that PLUGIN, --function, --result-type,
// --block-rows, --timeout, --strict-nulls, --no-isolate, --serial,
// --threads, --workers, --format, --save-failing and --overwrite read and
// fail alike in every command.
#pragma once

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "call/call_options.h"
#include "output/format.h"
#include "values/types.h"

namespace udfrun {

class CommonOptions {
 public:
  explicit CommonOptions(CLI::App &app) : app_(app) {}

  // A plug-in positional (PLUGIN, OLD, NEW), required; its re-exec with the
  // sanitizer runtimes it needs is part of finish().
  CLI::Option *plugin(std::string &path, const char *name = option::kPlugin.names,
                      const char *help = option::kPlugin.help);
  // Another plug-in, named by an option (--baseline): re-executed for too.
  void alsoPlugin(std::string &path) { plugins_.push_back(&path); }
  CLI::Option *input(std::string &path);
  CLI::Option *function(std::string &name, const char *help = option::kFunction.help);
  CLI::Option *resultType();
  CLI::Option *blockRows(int32_t &rows);
  CLI::Option *timeout(const char *help = option::kTimeout.help);
  CLI::Option *strictNulls(bool &strict, const char *help = option::kStrictNulls.help);
  CLI::Option *noIsolate(const char *help = option::kNoIsolate.help);
  // --serial; with `threads`, --threads and --serial excluding it.
  CLI::Option *serial(int *threads = nullptr);
  CLI::Option *workers(int &workers);
  CLI::Option *format();
  // --version, which prints versionLine() and exits 0 (before any check of
  // the other options); the help's first line names the version too.
  CLI::Option *version();
  // --save-failing FILE and --overwrite, which needs it.
  CLI::Option *saveFailing(std::string &path, bool &overwrite, const char *help = option::kSaveFailing.help);

  // After parsing: re-executes with the sanitizer runtimes the plug-ins
  // need (before standard input is read), then converts what needs more
  // than a check: the result type (and that a block of it fits), the time
  // limit, the output format. A usage error is said on std::cerr; returns
  // its status, or nothing to go on.
  std::optional<int> finish(char **argv, std::ostream &err);

  // What finish() made of them.
  TypeSpec resultTypeSpec;
  std::chrono::milliseconds timeoutLimit = udfhost::kDefaultCallTimeout;
  OutputFormat outputFormat = OutputFormat::kTable;
  bool isolate = true;
  bool serialCalls = false;

 private:
  CLI::App &app_;
  std::vector<const std::string *> plugins_;
  const int32_t *blockRows_ = nullptr;
  std::string resultTypeText_ = kDefaultResultType;
  std::string formatText_ = kDefaultFormat;
  double timeoutSeconds_ = std::chrono::duration<double>(udfhost::kDefaultCallTimeout).count();
  bool noIsolate_ = false;
};

}  // namespace udfrun
