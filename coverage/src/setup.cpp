#include "setup.h"

#include <charconv>
#include <stdexcept>
#include <string_view>

#include "commands/fuzz.h"
#include "input/column_list.h"
#include "vesk_fuzz_target.h"

namespace udffuzz {

namespace {

// "--name=value": the value, when `arg` is that option.
bool option(std::string_view arg, std::string_view name, std::string &value) {
  if (!arg.starts_with("--") || !arg.substr(2).starts_with(name) || arg.size() <= 2 + name.size() ||
      arg[2 + name.size()] != '=') {
    return false;
  }
  value = std::string(arg.substr(3 + name.size()));
  return true;
}

}  // namespace

Setup readSetup(int argc, char **argv) {
  const VeskFuzzTarget &t = vesk_fuzz_target;
  Setup s;
  s.functionName = t.functionName;
  s.function = t.function;
  s.init = t.init;
  s.destroy = t.destroy;
  s.arguments = udfrun::parseArgumentTypes(t.argumentTypes);
  s.resultType = udfrun::parseTypeSpec(t.resultType);
  s.strictNulls = t.strictNulls != 0;
  if (t.maxRows < 0 || t.maxRows > 65535) {
    throw std::invalid_argument("the largest block must have 0 to 65535 rows, not " + std::to_string(t.maxRows));
  }
  s.maxRows = t.maxRows;

  for (int i = 0; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string value;
    if (i > 0 && arg.starts_with("--")) {
      if (option(arg, "plugin", s.pluginPath) || option(arg, "udfrun", s.udfrunPath) ||
          option(arg, "sanitized-plugin", s.sanitizedPluginPath) ||
          option(arg, "finding", s.findingPath) || option(arg, "seeds", s.seedsDir) ||
          option(arg, "replay", s.replayPath)) {
        continue;
      }
      if (option(arg, "cases", value) || arg == "--cases=") {
        if (!value.empty()) s.caseFiles.push_back(value);
        continue;
      }
      if (option(arg, "dict", value) || arg == "--dict=") {
        if (!value.empty()) s.dictionaries.push_back(value);
        continue;
      }
      if (arg == "--no-constants") {
        s.noConstants = true;
        continue;
      }
      throw std::invalid_argument("unknown option " + std::string(arg) +
                                  " (the driver's are --plugin, --udfrun, --finding, --cases, --seeds, --dict, "
                                  "--no-constants and --replay)");
    }
    // The engine takes one dictionary: the driver merges the author's into
    // its own.
    if (i > 0 && arg.starts_with("-dict=")) {
      if (arg.size() > 6) s.dictionaries.emplace_back(arg.substr(6));
      continue;
    }
    if (arg.starts_with("-timeout=")) {
      int seconds = 0;
      std::string_view digits = arg.substr(9);
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
      if (ec == std::errc() && end == digits.data() + digits.size() && seconds > 0) {
        s.timeout = std::chrono::seconds(seconds);
      }
    }
    s.engineArguments.emplace_back(arg);
  }
  return s;
}

udfrun::FuzzOptions fuzzOptions(const Setup &setup) {
  udfrun::FuzzOptions options;
  options.pluginPath = setup.pluginPath;
  options.functionName = setup.functionName;
  options.arguments = setup.arguments;
  options.resultType = setup.resultType;
  options.maxRows = setup.maxRows;
  options.timeout = setup.timeout;
  options.strictNulls = setup.strictNulls;
  options.reproducerPath = setup.findingPath;
  return options;
}

}  // namespace udffuzz
