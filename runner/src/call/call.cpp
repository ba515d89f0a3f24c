#include "call/call.h"

#include <fmt/format.h>

namespace udfrun {

CallRecord callBlock(udfhost::Caller &caller, InputBlock &input, const TypeSpec &resultType,
                     const udfhost::JudgeRules &rules, std::chrono::steady_clock::duration *roundTrip) {
  SUdfDataBlock *block = input.block.get();
  CallingBlock place(callPlace(input));
  auto call = [&](SUdfColumn *result) {
    if (!roundTrip) return caller.call(block, result);
    auto start = std::chrono::steady_clock::now();
    udfhost::CallOutcome outcome = caller.call(block, result);
    *roundTrip = std::chrono::steady_clock::now() - start;
    return outcome;
  };
  return udfhost::callAndJudge(call, *block, resultType.code, resultType.bytes, rules);
}

CallPlace callPlace(const InputBlock &input, const char *purpose) {
  if (input.lines.empty()) return CallPlace{input.index, 0, 0, purpose};
  return CallPlace{input.index, input.lines.front(), input.lines.back(), purpose};
}

std::string blockPlace(const InputBlock &input) {
  if (input.lines.empty()) return fmt::format("block {}", input.index + 1);
  return fmt::format("block {} (lines {}-{})", input.index + 1, input.lines.front(), input.lines.back());
}

std::string rowPlace(const InputBlock &input, int32_t row) {
  if (row < 0) return blockPlace(input);
  std::string line = row < input.rows() ? fmt::format(", line {}", input.lines[row]) : "";
  return fmt::format("block {}, row {}{}", input.index + 1, input.firstRow + row + 1, line);
}

}  // namespace udfrun
