// Narrowing a failing block to what a reproducer needs: the row that fails
// on its own, or else the shortest prefix of the block that fails. Every
// trial block is called afresh and judged on its own, as a rerun of the
// reproducer would judge it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "udfhost/session.h"
#include "udfhost/verdict.h"

namespace udfhost {

// The one test of "the same failure", which every trial of a narrowing
// passes: `trial` fails as `found` did when its worker ended too (however:
// a crash, exit, hang or unreadable result), or else when its verdict is of
// the same kind (a violation for a violation).
bool sameFailure(const Verdict &found, const Verdict &trial);

struct Narrowed {
  int32_t first = 0;  // the reproducer: rows [first, first + count) of the block
  int32_t count = 0;
  int32_t row = 0;      // the row at which the block first fails (0-based): the reproducer's last
  bool alone = false;   // that row fails on its own (first == row, count == 1)
  Verdict verdict;      // the reproducer's own
};

// How a trial is called, when not by session.callAfresh: through what
// watches calls made in this process (a time limit).
using TrialCall = std::function<CallOutcome(SUdfDataBlock *block, SUdfColumn *result, const CallChecks &checks)>;

// Calls rows of `block` afresh through `session` (session.callAfresh with
// `checks`, or `call` when given), each trial into a fresh column of the result type, judged with
// `rules` against the trial block itself. First the whole block: nothing
// when it does not fail again as `found` did (sameFailure), or, with no
// `found` (a failure seen outside udfrun's workers), when it does not fail
// at all; its own failure is then the one the later trials must repeat.
// Then the shortest failing prefix, by bisection, and whether its last row
// fails alone. Throws std::bad_alloc.
std::optional<Narrowed> narrowFailure(Session &session, const SUdfDataBlock &block, int16_t resultType,
                                      int32_t resultBytes, const CallChecks &checks, const JudgeRules &rules,
                                      const Verdict *found, const TrialCall &call = {});

}  // namespace udfhost
