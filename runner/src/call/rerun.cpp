#include "call/rerun.h"

#include <charconv>

#include "call/call_options.h"

namespace udfrun {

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

std::string rerunCommand(const RerunCall &call) {
  std::string out = shellQuote(call.program);
  auto word = [&out](std::string_view w) {
    out += ' ';
    out += shellQuote(w);
  };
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
    char seconds[32];
    auto [end, ec] = std::to_chars(seconds, seconds + sizeof seconds, static_cast<double>(call.timeout.count()) / 1000);
    word(option::kTimeout.name);
    word(std::string_view(seconds, static_cast<size_t>(end - seconds)));
  }
  word(call.pluginPath);
  word(call.inputPath);
  return out;
}

}  // namespace udfrun
