#include "udfrun/check.h"

#include <fmt/format.h>

namespace udfrun {

CheckReport checkCall(const InputBlock &input, const CallRecord &call, bool contract) {
  CheckReport report;
  report.violations = contract ? udfhost::checkScalarResult(*input.block.get(), *call.result.get(), call.before)
                               : udfhost::checkColumnStructure(*call.result.get());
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
