// A call inside udfrun (--no-isolate) can reach udfrun's own state. Around
// each one: the descriptor the rows are written to must still be the file
// it was (a plug-in's dup2() or close() over it ends the run, naming the
// plug-in, and is undone when a spare copy is intact), and a call that outlives the
// time limit ends udfrun through the watchdog. The block's counts
// (numOfRows, numOfCols, udfCols) are kept and put back: a call that changed
// them ends the run naming the plug-in (under --check, as a check).
#pragma once

#include <sys/types.h>

#include <string>

#include "call/call_watchdog.h"
#include "udfhost/caller.h"

namespace udfrun {

class InProcessGuard final : public udfhost::Caller {
 public:
  // `outputFd` < 0: no descriptor to watch. `watchdog` may be null.
  InProcessGuard(udfhost::Caller &inner, int outputFd, CallWatchdog *watchdog);
  ~InProcessGuard() override;
  InProcessGuard(const InProcessGuard &) = delete;
  InProcessGuard &operator=(const InProcessGuard &) = delete;
  udfhost::CallOutcome call(SUdfDataBlock *block, SUdfColumn *result) override;

 private:
  bool isOutput(int fd) const;

  udfhost::Caller &inner_;
  int outputFd_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  // A copy of it, far from the low numbers a plug-in would use, to put back
  // what a call replaced: the rows already written stay in the file.
  int spare_ = -1;
  CallWatchdog *watchdog_;
};

}  // namespace udfrun
