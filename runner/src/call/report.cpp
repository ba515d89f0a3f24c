#include "call/report.h"

#include <fmt/format.h>

#include "call/call.h"
#include "call/call_options.h"

namespace udfrun {

std::string resultTypeHint(int32_t status, const TypeSpec &resultType, std::string_view setBy) {
  if (status != TSDB_CODE_UDF_INVALID_OUTPUT_TYPE) return {};
  if (resultType.name == kDefaultResultType) {
    return fmt::format("the result type was {}, the default: {} sets the type the function returns", resultType.name,
                       setBy);
  }
  return fmt::format("the result type was {} ({}): is it the type the function returns?", resultType.name, setBy);
}

bool explainsFailure(const udfhost::Verdict &verdict) {
  return verdict.ended() || (verdict.kind == udfhost::Verdict::Kind::kFailureStatus &&
                             verdict.outcome.status != TSDB_CODE_UDF_INVALID_OUTPUT_TYPE);
}

namespace {

// "f returned STATUS", and what the refusal left malformed.
std::string refusalText(const udfhost::Verdict &verdict, const std::string &functionName) {
  std::string text = udfhost::describeEnding(verdict.outcome, functionName);
  if (verdict.ended() || verdict.outcome.inInit || verdict.violations.empty()) return text;
  std::string found;
  for (const udfhost::Violation &v : verdict.violations) {
    found += fmt::format("{}{}{}", found.empty() ? "" : "; ", v.row >= 0 ? fmt::format("row {}: ", v.row + 1) : "",
                         v.message);
  }
  return text + " and left the result malformed: " + found;
}

}  // namespace

CallReport reportCall(const InputBlock &input, const udfhost::Verdict &verdict, const std::string &functionName,
                      const TypeSpec &resultType) {
  CallReport report;
  report.exitStatus = udfhost::exitStatusFor(verdict);
  if (verdict.ended() || verdict.outcome.status != TSDB_CODE_SUCCESS) {
    // A refusal that left the result malformed says so, in the words fuzz
    // found it with: a rerun of its reproducer must show the same failure.
    report.messages = fmt::format("udfrun: error: {}: {}; its results are not shown\n", blockPlace(input),
                                  refusalText(verdict, functionName));
    if (!verdict.ended()) {
      std::string hint = resultTypeHint(verdict.outcome.status, resultType, option::kResultType.name);
      if (!hint.empty()) report.messages += "udfrun: hint: " + hint + "\n";
    }
    report.stop = true;
    return report;
  }
  for (const udfhost::Violation &v : verdict.violations) {
    report.messages += fmt::format("udfrun: check: {}: {}\n", rowPlace(input, v.row), v.message);
  }
  if (verdict.malformed()) {
    report.messages += fmt::format("udfrun: error: {}: the result column is malformed; its results are not shown\n",
                                   blockPlace(input));
    report.stop = true;
  } else if (verdict.unusable()) {
    report.messages += fmt::format(
        "udfrun: error: {}: the result column no longer reads as the one udfrun passed; its results are not shown\n",
        blockPlace(input));
    report.stop = true;
  }
  return report;
}

}  // namespace udfrun
