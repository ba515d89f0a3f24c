// One call and its verdict, made the same way by every caller (udfrun's
// commands, narrowing, the in-process testing API and the fuzz driver): a
// fresh result column of the result type, the call into it, what the caller
// adds to the outcome, then judge().
#pragma once

#include <cstdint>
#include <functional>

#include "udfhost/column.h"
#include "udfhost/presized.h"
#include "udfhost/verdict.h"

namespace udfhost {

struct JudgedCall {
  Column result;
  Verdict verdict;
};

// What a caller finds in the outcome before it is judged (a comparison with
// other result columns): added to outcome.violations.
using AmendOutcome = std::function<void(CallOutcome &outcome, const SUdfColumn &result)>;

// Calls `call` on `block` into a fresh column of `resultType` (`resultBytes`
// wide), lets `amend` (if any) add to the outcome, and judges the call with
// `rules`. Throws std::bad_alloc.
JudgedCall callAndJudge(const CallInto &call, const SUdfDataBlock &block, int16_t resultType, int32_t resultBytes,
                        const JudgeRules &rules, const AmendOutcome &amend = {});

}  // namespace udfhost
