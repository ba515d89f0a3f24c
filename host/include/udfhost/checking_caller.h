// Callers that hold each call to more than its result: what it must leave
// alone, and whether it gives the same answer when no other call runs.
#pragma once

#include <optional>
#include <shared_mutex>

#include "udfhost/caller.h"
#include "udfhost/column.h"

namespace udfhost {

// Snapshots the argument block and the result's colMeta before each call and
// reports, in CallOutcome::violations, whatever the call changed of them.
class CheckingCaller final : public Caller {
 public:
  explicit CheckingCaller(Caller &inner) : inner_(inner) {}
  CallOutcome call(SUdfDataBlock *block, SUdfColumn *result) override;

 private:
  Caller &inner_;
};

// Runs each call as the inner caller does, possibly alongside others, then
// once more on the same block into a fresh result column while no other call
// runs, and reports the rows where the two differ: a function that is not
// safe to call concurrently, or keeps state between calls, shows. When the
// inner caller runs each call in a process of its own (`callsShareNothing`),
// no call can disturb another and the second calls need not wait.
class SerialCheckCaller final : public Caller {
 public:
  explicit SerialCheckCaller(Caller &inner, bool callsShareNothing = false)
      : inner_(inner), exclusive_(!callsShareNothing) {}
  CallOutcome call(SUdfDataBlock *block, SUdfColumn *result) override;

 private:
  Caller &inner_;
  bool exclusive_;
  std::shared_mutex mutex_;
};

// A new block holding rows [first, first + count) of `block`'s columns, with
// the same types and values (a JSON null stays a value). Throws std::bad_alloc.
Block copyRows(const SUdfDataBlock &block, int32_t first, int32_t count);

}  // namespace udfhost
