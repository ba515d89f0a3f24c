#include "udfhost/narrow.h"

#include "udfhost/checking_caller.h"
#include "udfhost/column.h"
#include "udfhost/judged_call.h"

namespace udfhost {

FailureTest sameFailure(const Verdict &found) {
  // A worker that ended is one failure however it ended: an exit() that a
  // slow runtime (a sanitizer's) stretches past the time limit is still it.
  if (found.ended()) return [](const Verdict &v) { return v.ended(); };
  return [kind = found.kind](const Verdict &v) { return v.kind == kind; };
}

std::optional<Narrowed> narrowFailure(Session &session, const SUdfDataBlock &block, int16_t resultType,
                                      int32_t resultBytes, const CallChecks &checks, const JudgeRules &rules,
                                      const FailureTest &fails) {
  // Rows [first, first + count) on their own; the verdict kept when they fail.
  auto trial = [&](int32_t first, int32_t count, Verdict *keep) {
    Block part = copyRows(block, first, count);
    Verdict verdict = callAndJudge([&](SUdfColumn *result) { return session.callAfresh(part.get(), result, checks); },
                                   *part.get(), resultType, resultBytes, rules)
                          .verdict;
    bool failed = fails(verdict);
    if (failed && keep) *keep = std::move(verdict);
    return failed;
  };
  Narrowed found;
  int32_t rows = block.numOfRows < 0 ? 0 : block.numOfRows;
  if (!trial(0, rows, &found.verdict)) return std::nullopt;
  found.count = rows;
  if (rows == 0) return found;
  int32_t lo = 1, hi = rows;  // the prefix of hi rows fails
  Verdict prefix = found.verdict;
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (trial(0, mid, &prefix)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  found.row = hi - 1;
  found.verdict = std::move(prefix);
  found.count = hi;
  if (hi == 1) {
    found.alone = true;
  } else if (trial(found.row, 1, &found.verdict)) {
    found.alone = true;
    found.first = found.row;
    found.count = 1;
  }
  return found;
}

}  // namespace udfhost
