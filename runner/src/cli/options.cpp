#include "cli/options.h"

#include "cli/timeout_option.h"
#include "cli/version.h"
#include "udfhost/exit_status.h"
#include "udfhost/session.h"

namespace udfrun {

CLI::Option *CommonOptions::plugin(std::string &path, const char *name, const char *help) {
  plugins_.push_back(&path);
  return app_.add_option(name, path, help)->required();
}

CLI::Option *CommonOptions::input(std::string &path) {
  return app_.add_option(option::kInput.names, path, option::kInput.help)->capture_default_str();
}

CLI::Option *CommonOptions::function(std::string &name, const char *help) {
  return app_.add_option(option::kFunction.names, name, help);
}

CLI::Option *CommonOptions::resultType() {
  return app_.add_option(option::kResultType.names, resultTypeText_, option::kResultType.help)->capture_default_str();
}

CLI::Option *CommonOptions::blockRows(int32_t &rows) {
  blockRows_ = &rows;
  return app_.add_option(option::kBlockRows.names, rows, option::kBlockRows.help)
      ->capture_default_str()
      ->check(CLI::Range(1, INT32_MAX));
}

CLI::Option *CommonOptions::timeout(const char *help) {
  return app_.add_option(option::kTimeout.names, timeoutSeconds_, help)->capture_default_str()->check(timeoutSeconds());
}

CLI::Option *CommonOptions::strictNulls(bool &strict, const char *help) {
  return app_.add_flag(option::kStrictNulls.names, strict, help);
}

CLI::Option *CommonOptions::noIsolate(const char *help) { return app_.add_flag(option::kNoIsolate.names, noIsolate_, help); }

CLI::Option *CommonOptions::saveFailing(std::string &path, bool &overwrite, const char *help) {
  CLI::Option *save = app_.add_option(option::kSaveFailing.names, path, help);
  app_.add_flag(option::kOverwrite.names, overwrite, option::kOverwrite.help)->needs(save);
  return save;
}

CLI::Option *CommonOptions::serial(int *threads) {
  CLI::Option *threadsOption = nullptr;
  if (threads) {
    threadsOption = app_.add_option(option::kThreads.names, *threads, option::kThreads.help)->check(CLI::Range(1, 256));
  }
  CLI::Option *serialOption = app_.add_flag_callback(
      option::kSerial.names,
      [this, threads] {
        serialCalls = true;
        if (threads) *threads = 1;
      },
      option::kSerial.help);
  if (threadsOption) serialOption->excludes(threadsOption);
  return serialOption;
}

CLI::Option *CommonOptions::workers(int &workers) {
  return app_.add_option(option::kWorkers.names, workers, option::kWorkers.help)->check(CLI::Range(1, 256));
}

CLI::Option *CommonOptions::format() {
  return app_.add_option(option::kFormat.names, formatText_, option::kFormat.help)
      ->check(CLI::IsMember({"auto", "table", "csv", "jsonl"}));
}

CLI::Option *CommonOptions::version() {
  app_.description(versionLine() + "\n" + app_.get_description());
  return app_.set_version_flag(option::kVersion.names, versionLine(), option::kVersion.help);
}

std::optional<int> CommonOptions::finish(char **argv, std::ostream &err) {
  // Before standard input is read: a re-executed udfrun reads it instead.
  for (const std::string *path : plugins_) {
    if (!path->empty()) udfhost::reexecWithSanitizerRuntime(*path, argv, err);
  }
  try {
    resultTypeSpec = parseTypeSpec(resultTypeText_);
    if (blockRows_) checkBlockFits(resultTypeSpec, *blockRows_);
  } catch (const std::invalid_argument &e) {
    err << "udfrun: error: " << option::kResultType.name << ": " << e.what() << '\n';
    return udfhost::kExitUsage;
  }
  timeoutLimit = timeoutFromSeconds(timeoutSeconds_);
  outputFormat = outputFormatNamed(formatText_);
  isolate = !noIsolate_;
  return std::nullopt;
}

}  // namespace udfrun
