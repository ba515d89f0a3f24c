// A cheap look, in a run that calls blocks at once, for a function whose
// results depend on earlier calls: such a function gives results that
// depend on which worker ran which block, which --serial avoids.
#pragma once

#include <atomic>
#include <mutex>

#include "udfhost/caller.h"

namespace udfhost {

// The first call of a block with rows is made twice, back to back, while no
// other call runs (so that in a pool of workers both land in the same one),
// and the two results compared; every later call goes straight through. A
// difference is a kContract violation of the first call that names
// --serial. One extra call a run.
class StateProbeCaller final : public Caller {
 public:
  explicit StateProbeCaller(Caller &inner) : inner_(inner) {}
  CallOutcome call(SUdfDataBlock *block, SUdfColumn *result) override;

 private:
  Caller &inner_;
  std::mutex mutex_;
  std::atomic<bool> probed_{false};
};

}  // namespace udfhost
