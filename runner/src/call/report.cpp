#include "call/report.h"

#include <fmt/format.h>

#include "call/call.h"

namespace udfrun {

CallReport reportCall(const InputBlock &input, const udfhost::Verdict &verdict, const std::string &functionName) {
  CallReport report;
  report.exitStatus = udfhost::exitStatusFor(verdict);
  if (verdict.ended() || verdict.outcome.status != TSDB_CODE_SUCCESS) {
    report.messages = fmt::format("udfrun: error: {}: {}; its results are not shown\n", blockPlace(input),
                                  udfhost::describeEnding(verdict.outcome, functionName));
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
