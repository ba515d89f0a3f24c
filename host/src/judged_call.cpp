#include "udfhost/judged_call.h"

namespace udfhost {

JudgedCall callAndJudge(const CallInto &call, const SUdfDataBlock &block, int16_t resultType, int32_t resultBytes,
                        const JudgeRules &rules, const AmendOutcome &amend) {
  JudgedCall judged{Column(resultType, resultBytes), Verdict{}};
  ResultBefore before(*judged.result.get());
  CallOutcome outcome = call(judged.result.get());
  if (amend) amend(outcome, *judged.result.get());
  judged.verdict = judge(std::move(outcome), block, *judged.result.get(), before, rules);
  return judged;
}

}  // namespace udfhost
