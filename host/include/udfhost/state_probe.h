// A cheap look, in a run that calls blocks at once, for a function whose
// results depend on earlier calls: such a function gives results that
// depend on which worker ran which block, which --serial avoids.
#pragma once

#include <atomic>
#include <mutex>

#include "udfhost/caller.h"

namespace udfhost {

// The first call of a block with rows is made twice, back to back, and the
// two results compared; every later call goes straight through. A
// difference is a kContract violation of the first call that names
// --serial. One extra call a run. `exclusive` (a pool of workers): no other
// call runs meanwhile, so that both land in the same worker. Calls that
// share one process need no such wait and get none, so that a call that
// hangs in the probe holds back no other block (inside udfrun, a hang ends
// the run once the blocks before it are written).
class StateProbeCaller final : public Caller {
 public:
  StateProbeCaller(Caller &inner, bool exclusive) : inner_(inner), exclusive_(exclusive) {}
  CallOutcome call(SUdfDataBlock *block, SUdfColumn *result) override;

 private:
  Caller &inner_;
  bool exclusive_;
  std::mutex mutex_;
  std::atomic<bool> probed_{false};
};

}  // namespace udfhost
