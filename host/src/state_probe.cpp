#include "udfhost/state_probe.h"

#include "udfhost/checker.h"
#include "udfhost/column.h"

namespace udfhost {

CallOutcome StateProbeCaller::call(SUdfDataBlock *block, SUdfColumn *result) {
  if (probed_.load(std::memory_order_acquire)) return inner_.call(block, result);
  std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
  if (exclusive_) {
    lock.lock();
  } else if (!lock.try_lock()) {
    return inner_.call(block, result);  // another call is the probe: this one need not wait for it
  }
  CallOutcome out = inner_.call(block, result);
  if (probed_.load(std::memory_order_relaxed) || block->numOfRows == 0) return out;
  probed_.store(true, std::memory_order_release);
  if (!out.succeeded() || !checkColumnStructure(*result).empty()) return out;
  Column again(result->colMeta.type, result->colMeta.bytes);
  CallOutcome second = inner_.call(block, again.get());
  if (!second.succeeded() || !checkColumnStructure(*again.get()).empty()) return out;
  std::vector<Violation> differ = compareResults(*result, *again.get(), "a second call", 1);
  if (differ.empty()) return out;
  out.violations.push_back(
      {Violation::Kind::kContract, differ.front().row,
       "a second call of the same block, in the same worker right after it, gives another result: the function "
       "keeps state between calls (or its results change from call to call), so with calls spread over workers its "
       "results depend on which worker ran which block; run with --serial to call every block in input order, one "
       "at a time"});
  return out;
}

}  // namespace udfhost
