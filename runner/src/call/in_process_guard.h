// A call inside udfrun (--no-isolate) can reach udfrun's own state. Around
// each one: the descriptor taken for the rows, and the high-numbered copy
// they are written through, must still be the file they were (a plug-in's
// dup2() or close() over either ends the run, naming the plug-in, and is
// undone from the other when it is intact), and a call that outlives the
// time limit ends udfrun through the watchdog. As the rows go through the
// copy, a plug-in that reuses the low numbers, in one thread while another
// block is written, loses none of them. With calls at once, a descriptor
// harmed while other calls were in flight may be another call's doing:
// each call that finds it calls its block again with no other call in
// flight, and only the one that does it again is blamed; when none does,
// the harm is kept for the run to report at its end (unblamedHarm()), as no
// block can be named but the run must not pass. The block's counts
// (numOfRows, numOfCols, udfCols) are kept and put back: a call that changed
// them ends the run naming the plug-in (under --check, as a check).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "call/call_gate.h"
#include "call/call_watchdog.h"
#include "udfhost/caller.h"

namespace udfrun {

class InProcessGuard final : public udfhost::Caller {
 public:
  // `outputFd` < 0: no descriptor to watch; `copyFd` < 0: no copy (the
  // rows go through `outputFd`). `watchdog` may be null.
  InProcessGuard(udfhost::Caller &inner, int outputFd, int copyFd, CallWatchdog *watchdog);
  InProcessGuard(const InProcessGuard &) = delete;
  InProcessGuard &operator=(const InProcessGuard &) = delete;
  udfhost::CallOutcome call(SUdfDataBlock *block, SUdfColumn *result) override;

  // The first harm found while calls were at once that no call did again
  // alone; empty when there was none.
  std::string unblamedHarm() const;

 private:
  bool isOutput(int fd) const;
  bool descriptorsKept() const;
  std::string putBack();
  udfhost::CallOutcome watchedCall(SUdfDataBlock *block, SUdfColumn *result);
  bool harmsAgainAlone(SUdfDataBlock *block, const SUdfColumn &result);

  udfhost::Caller &inner_;
  int outputFd_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  // Owned by the output; far from the low numbers a plug-in would use.
  int copyFd_;
  CallWatchdog *watchdog_;
  CallGate gate_;
  std::atomic<int> inFlight_{0};
  std::atomic<uint64_t> started_{0};
  mutable std::mutex unblamedMutex_;
  std::string unblamed_;
};

}  // namespace udfrun
