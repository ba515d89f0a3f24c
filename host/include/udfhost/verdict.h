// What one call came to: its outcome and its result column held to the rules
// the caller states. Every command of udfrun, the in-process testing API and
// the fuzz driver judge a call here and nowhere else, so that a call that
// fails in one fails the same way in the others.
#pragma once

#include <string>
#include <vector>

#include "udfhost/caller.h"
#include "udfhost/checker.h"
#include "veskudf.h"

namespace udfhost {

// What a result column is held to after a call that returned success.
enum class Contract {
  kStructure,  // only what makes it safe to read (checkColumnStructure) and what the host reads it by
               // (checkResultAsPassed: colMeta, row count)
  kScalar,     // and the scalar contract: row count and hasNull (checkScalarResult)
};
// Null in, null out: only a function declared strict promises it.
enum class Nulls { kAny, kStrict };
// Whether values must fit the width the result column declares.
enum class Widths { kUnchecked, kDeclared };

// The rules a call is judged by. No defaults: every caller says what it
// holds a function to, so that two commands cannot differ by an oversight.
struct JudgeRules {
  JudgeRules(Contract contract, Nulls nulls, Widths widths) : contract(contract), nulls(nulls), widths(widths) {}
  Contract contract;
  Nulls nulls;
  Widths widths;
};

struct Verdict {
  enum class Kind {
    kSuccess,        // returned success, and the result holds to the rules
    kFailureStatus,  // returned a failure status, and the result column is still well-formed
    kViolation,      // returned, but broke a rule: see `violations` (and `outcome.status`)
    kCrash,          // the worker running it died of a signal (an escaped exception too), or in
                     // this process it threw or harmed the caller (CallOutcome::Ending::kInProcessFault)
    kHang,           // it outlived its time limit
    kExit,           // the worker running it exited
    kUnreadable,     // it returned, but its result could not be read safely
  };
  Kind kind = Kind::kSuccess;
  CallOutcome outcome;
  // What the caller found (arguments or colMeta changed, a leak, a write
  // past a buffer), then what the result column breaks. Empty unless kViolation.
  std::vector<Violation> violations;

  // The function did what a scalar function may: succeeded, or refused.
  bool holds() const { return kind == Kind::kSuccess || kind == Kind::kFailureStatus; }
  bool succeeded() const { return kind == Kind::kSuccess; }
  // The call did not return: its worker ended, nothing of the result is read.
  bool ended() const;
  // A structure violation: the result column must not be read.
  bool malformed() const;
  // Malformed, or not the column the host reads (checkResultAsPassed): its
  // rows must not be shown as the function's.
  bool unusable() const;
};

// Judges one call of `block` that left `result`. `before` is the result
// column as the call found it. After a failure status the column must only
// be well-formed (a refusal may leave any rows); a positive status is a
// violation. Throws std::bad_alloc.
Verdict judge(CallOutcome outcome, const SUdfDataBlock &block, const SUdfColumn &result, ResultBefore before,
              const JudgeRules &rules);

// Why a call that did not succeed failed, as a sentence without its place:
// "udf1_dup returned TSDB_CODE_UDF_INVALID_VALUE (0x80002902)", "the worker
// running udf1_dup died of signal 11 (Segmentation fault)". A worker's own
// exit statuses are told by what they mean (see exit_status.h).
std::string describeEnding(const CallOutcome &outcome, const std::string &functionName);

// The verdict as one line: describeEnding for a call that did not return or
// did not succeed, then each violation ("row 3: ..."), "; "-separated.
// Empty for a success.
std::string describeVerdict(const Verdict &verdict, const std::string &functionName);

}  // namespace udfhost
