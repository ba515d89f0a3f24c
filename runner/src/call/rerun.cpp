#include "call/rerun.h"

#include <charconv>

#include "call/call_options.h"

namespace udfrun {

namespace {
std::string &startedAsPath() {
  static std::string path = "udfrun";
  return path;
}
}  // namespace

void rememberStartedAs(const char *argv0) {
  if (argv0 && *argv0) startedAsPath() = argv0;
}

const std::string &startedAs() { return startedAsPath(); }

std::string shellQuote(std::string_view text) {
  bool plain = !text.empty();
  for (char c : text) {
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
    if (!safe) plain = false;
  }
  if (plain) return std::string(text);
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

namespace {

// Seconds as udfrun reads them back: the shortest form that does.
std::string secondsText(double seconds) {
  char text[32];
  auto [end, ec] = std::to_chars(text, text + sizeof text, seconds);
  return std::string(text, static_cast<size_t>(end - text));
}

struct Words {
  std::string out;
  void operator()(std::string_view w) {
    if (!out.empty()) out += ' ';
    out += shellQuote(w);
  }
};

}  // namespace

std::string rerunCommand(const RerunCall &call) {
  Words word;
  word(call.program);
  if (call.serial) word(option::kSerial.name);
  if (call.check) word(option::kCheck.name);
  if (call.strictNulls) word(option::kStrictNulls.name);
  word(option::kFunction.name);
  word(call.functionName);
  word(option::kResultType.name);
  word(call.resultType);
  word(option::kBlockRows.name);
  word(std::to_string(call.blockRows < 1 ? 1 : call.blockRows));
  if (call.failReallocAt > 0) {
    word(option::kFailRealloc.name);
    word(std::to_string(call.failReallocAt));
  }
  if (call.timeout != udfhost::kDefaultCallTimeout) {
    word(option::kTimeout.name);
    word(secondsText(static_cast<double>(call.timeout.count()) / 1000));
  }
  word(call.pluginPath);
  word(call.inputPath);
  return word.out;
}

std::string fuzzReplayCommand(const FuzzReplay &replay) {
  Words word;
  word(replay.program);
  word("fuzz");
  word(option::kSerial.name);
  word(option::kSeed.name);
  word(std::to_string(replay.seed));
  word(option::kRuns.name);
  word(std::to_string(replay.calls));
  word(option::kTime.name);
  word(secondsText(replay.seconds));
  word(option::kArgs.name);
  word(replay.arguments);
  word(option::kResultType.name);
  word(replay.resultType);
  word(option::kFunction.name);
  word(replay.functionName);
  word(option::kMaxRows.name);
  word(std::to_string(replay.maxRows));
  if (replay.strictNulls) word(option::kStrictNulls.name);
  if (replay.noConstants) word(option::kNoConstants.name);
  for (const std::string &file : replay.caseFiles) {
    word(option::kCases.name);
    word(file);
  }
  for (const std::string &file : replay.dictionaries) {
    word(option::kDict.name);
    word(file);
  }
  if (replay.timeout != udfhost::kDefaultCallTimeout) {
    word(option::kTimeout.name);
    word(secondsText(static_cast<double>(replay.timeout.count()) / 1000));
  }
  // The file it names is the one this run wrote: the replay writes it again.
  word(option::kSaveFailing.name);
  word(replay.reproducerPath);
  word(option::kOverwrite.name);
  word(replay.pluginPath);
  return word.out;
}

}  // namespace udfrun
