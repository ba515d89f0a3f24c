#include "session/call.h"

#include <fmt/format.h>

#include <cstring>

#include "udfhost/status.h"

namespace udfrun {

CallRecord callBlock(udfhost::Caller &caller, InputBlock &input, const TypeSpec &resultType) {
  CallRecord record(resultType);
  record.before.hasNull = record.result->hasNull;
  record.outcome = caller.call(input.block.get(), record.result.get());
  return record;
}

std::string blockPlace(const InputBlock &input) {
  if (input.lines.empty()) return fmt::format("block {}", input.index + 1);
  return fmt::format("block {} (lines {}-{})", input.index + 1, input.lines.front(), input.lines.back());
}

std::string describeFailure(const udfhost::CallOutcome &outcome, const std::string &functionName) {
  std::string text;
  switch (outcome.ending) {
    case udfhost::CallOutcome::Ending::kReturned:
      text = fmt::format("{} returned {}", functionName, udfhost::statusName(outcome.status));
      break;
    case udfhost::CallOutcome::Ending::kSignal:
      text = fmt::format("the worker running {} died of signal {} ({})", functionName, outcome.signal,
                         strsignal(outcome.signal));
      break;
    case udfhost::CallOutcome::Ending::kExit:
      text = fmt::format("the worker running {} exited with status {}", functionName, outcome.exitStatus);
      break;
    case udfhost::CallOutcome::Ending::kTimeout:
      text = fmt::format("{} did not return within its time limit", functionName);
      break;
    case udfhost::CallOutcome::Ending::kUnreadable:
      text = fmt::format("{} returned, but its result could not be read", functionName);
      break;
  }
  if (!outcome.detail.empty()) text += fmt::format(" ({})", outcome.detail);
  return text;
}

}  // namespace udfrun
