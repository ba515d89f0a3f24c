// The result column as the host may hand it over besides empty: pre-sized,
// with capacity and no rows, or left over from an earlier use, with rows,
// null flags, values, offsets and payload in it. A function whose result
// depends on what the column held relies on something the contract does not
// promise; an empty column, which udfrun passes otherwise, hides that.
//
// --check, udfrun fuzz, the coverage route and the in-process testing API
// call a block again into such columns and hold each result to the one the
// same block gave into an empty column.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "udfhost/caller.h"
#include "udfhost/checker.h"
#include "udfhost/column.h"
#include "veskudf.h"

namespace udfhost {

enum class Presized {
  // Capacity for more rows than the block's and no rows: flags and offsets
  // zero (as growth leaves them), data and payload bytes not.
  kCapacity,
  // Left over from an earlier use: 25 rows more than the block's, every
  // other one null (from the first), values in the others, hasNull true.
  kMoreRows,
  // Left over likewise, with half the block's rows and no capacity beyond
  // them, so the function must grow it.
  kFewerRows,
};
inline constexpr Presized kEveryPresized[] = {Presized::kCapacity, Presized::kMoreRows, Presized::kFewerRows};

// A column of the type in `state`, for a block of `blockRows` rows, its
// buffers C-heap blocks as the host's are. Throws std::bad_alloc.
Column presizedColumn(Presized state, int16_t type, int32_t bytes, int32_t blockRows);

// "into a result column that already held 30 rows (every other one null,
// hasNull true)": where the call was made, for a message.
std::string describePresized(Presized state, const SUdfColumn &before);

// Whether a call qualifies for the comparison: it succeeded, nothing was
// found against it, and its result is readable with the block's row count.
bool presizedComparable(const CallOutcome &outcome, const SUdfDataBlock &block, const SUdfColumn &empty);

// Makes one more call of the same block into `result`.
using CallInto = std::function<CallOutcome(SUdfColumn *result)>;

// Calls the block (through `call`) into a column in `state` and holds the
// result to `empty`, what the same block gave into an empty column (which
// must be presizedComparable). kContract violations, each saying what the
// function relied on ("never sets numOfRows", "writes values without
// clearing the row's null flag"). When the results differ, one more call
// into an empty column tells a function whose results change from call to
// call (state kept between calls, which other checks report) from one that
// relies on the column: only the latter is reported. A hasNull that stays
// true is no finding: the contract keeps it true. Throws std::bad_alloc.
std::vector<Violation> checkPresized(const CallInto &call, const SUdfDataBlock &block, const SUdfColumn &empty,
                                     Presized state);

// Whether a violation is one checkPresized reports: a call into an empty
// column, as narrowing makes, does not show it again.
bool isPresizedFinding(const Violation &violation);

// Calls each block as `main` does and then, when the call qualifies, into a
// column in every state through `extra` (the stack without a serial
// comparison, or a fresh worker a call), adding what checkPresized finds to
// the outcome's violations.
class PresizedCheckCaller final : public Caller {
 public:
  PresizedCheckCaller(Caller &main, Caller &extra) : main_(main), extra_(extra) {}
  CallOutcome call(SUdfDataBlock *block, SUdfColumn *result) override;

 private:
  Caller &main_;
  Caller &extra_;
};

}  // namespace udfhost
