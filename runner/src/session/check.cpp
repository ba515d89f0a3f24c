#include "session/check.h"

#include <fmt/format.h>

namespace udfrun {

CheckReport checkCall(const InputBlock &input, const CallRecord &call, bool contract, bool strictNulls) {
  CheckReport report;
  report.violations = call.outcome.violations;
  for (udfhost::Violation &v : contract ? udfhost::checkScalarResult(*input.block.get(), *call.result.get(),
                                                                     call.before, strictNulls)
                                        : udfhost::checkColumnStructure(*call.result.get())) {
    report.violations.push_back(std::move(v));
  }
  for (const udfhost::Violation &v : report.violations) {
    report.malformed |= v.kind == udfhost::Violation::Kind::kStructure;
  }
  return report;
}

std::string rowPlace(const InputBlock &input, int32_t row) {
  if (row < 0) return blockPlace(input);
  std::string line = row < input.rows() ? fmt::format(", line {}", input.lines[row]) : "";
  return fmt::format("block {}, row {}{}", input.index + 1, input.firstRow + row + 1, line);
}

}  // namespace udfrun
