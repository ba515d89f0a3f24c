// The fifth stage: what a call left in its result column, held to the rules.
// Every command checks through checkCall, so what is checked lives here.
#pragma once

#include <string>
#include <vector>

#include "input/parse.h"
#include "session/call.h"
#include "udfhost/checker.h"

namespace udfrun {

struct CheckReport {
  std::vector<udfhost::Violation> violations;
  bool malformed = false;  // a structure violation: the result must not be read
};

// After a call that returned success: what the caller found (the call wrote
// past a result buffer; with checks, it changed its arguments or the
// result's colMeta, or leaked) and the column's structure always, and with
// `contract` the scalar contract too (row count, hasNull, and null in, null
// out when `strictNulls`).
CheckReport checkCall(const InputBlock &input, const CallRecord &call, bool contract, bool strictNulls = false);

// "block 1, row 2, line 3", or the block's place for the column as a whole.
std::string rowPlace(const InputBlock &input, int32_t row);

}  // namespace udfrun
