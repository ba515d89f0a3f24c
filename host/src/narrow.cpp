#include "udfhost/narrow.h"

#include "udfhost/checking_caller.h"
#include "udfhost/column.h"
#include "udfhost/judged_call.h"

namespace udfhost {

bool sameFailure(const Verdict &found, const Verdict &trial) {
  // A worker that ended is one failure however it ended: an exit() that a
  // slow runtime (a sanitizer's) stretches past the time limit is still it.
  if (found.ended()) return trial.ended();
  return trial.kind == found.kind;
}

std::optional<Narrowed> narrowFailure(Session &session, const SUdfDataBlock &block, int16_t resultType,
                                      int32_t resultBytes, const CallChecks &checks, const JudgeRules &rules,
                                      const Verdict *found, const TrialCall &call) {
  // A trial whose time ran out before its fresh worker began the call says
  // nothing of its rows (unless the failure to repeat was such a one): it is
  // tried again, a few times, so that a busy machine names no wrong row.
  constexpr int kAttempts = 3;
  // Rows [first, first + count) on their own; the verdict kept when they fail.
  auto trial = [&](int32_t first, int32_t count, Verdict *keep) {
    Block part = copyRows(block, first, count);
    Verdict verdict;
    for (int attempt = 1;; ++attempt) {
      verdict = callAndJudge(
                    [&](SUdfColumn *result) {
                      return call ? call(part.get(), result, checks) : session.callAfresh(part.get(), result, checks);
                    },
                    *part.get(), resultType, resultBytes, rules)
                    .verdict;
      bool noEvidence = verdict.outcome.beforeCall && !(found && found->outcome.beforeCall);
      if (!noEvidence || attempt == kAttempts) break;
    }
    bool failed = found ? sameFailure(*found, verdict) : !verdict.holds();
    if (failed && keep) *keep = std::move(verdict);
    return failed;
  };
  Narrowed narrowed;
  int32_t rows = block.numOfRows < 0 ? 0 : block.numOfRows;
  if (!trial(0, rows, &narrowed.verdict)) return std::nullopt;
  // With no failure given, the whole block's own is the one to repeat.
  Verdict whole;
  if (found == nullptr) {
    whole = narrowed.verdict;
    found = &whole;
  }
  narrowed.count = rows;
  if (rows == 0) return narrowed;
  int32_t lo = 1, hi = rows;  // the prefix of hi rows fails
  Verdict prefix = narrowed.verdict;
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (trial(0, mid, &prefix)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  narrowed.row = hi - 1;
  narrowed.verdict = std::move(prefix);
  narrowed.count = hi;
  if (hi == 1) {
    narrowed.alone = true;
  } else if (trial(narrowed.row, 1, &narrowed.verdict)) {
    narrowed.alone = true;
    narrowed.first = narrowed.row;
    narrowed.count = 1;
  }
  return narrowed;
}

}  // namespace udfhost
