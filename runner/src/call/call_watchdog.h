// A call inside udfrun (--no-isolate) that outlives the time limit cannot be
// ended without ending udfrun: the watchdog then does that, with a message
// naming the function and the block, exit status 6, as a worker's hang is.
// Calls run several at once, so the block the run ends at is the first hung
// one in input order (firstHung()), whichever hung first in time. The writer
// of the rows ends the run itself (endProcess()) once every block before
// that one is written: a block before it still in its call either returns
// or, hung too, becomes the first. Once the writer has gone (writerEnded()),
// the watchdog ends udfrun itself; after a stop signal, at once while a call
// is still in flight, as a worker would be ended.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace udfrun {

// Which block of the input a call is on: callBlock says so around each call
// on its thread (CallingBlock), as a Caller sees only the C block.
struct CallPlace {
  int64_t block = -1;  // 0-based; -1: not a block of the input
  int64_t firstLine = 0, lastLine = 0;  // 0: no lines
  // Why the block is called, when not for its rows (a static text).
  const char *purpose = nullptr;
  // Not a block of the input: the file its lines are of (a case file).
  const char *file = nullptr;
};

class CallingBlock {
 public:
  explicit CallingBlock(const CallPlace &place);
  ~CallingBlock();
  CallingBlock(const CallingBlock &) = delete;
  CallingBlock &operator=(const CallingBlock &) = delete;
  // The place of the call this thread makes now.
  static const CallPlace &current();

 private:
  CallPlace before_;
};

class CallWatchdog {
 public:
  static constexpr int64_t kNone = INT64_MAX;

  // `where` follows the function's name in the message ("inside udfrun
  // (--no-isolate)"). With `writerEnds`, a writer watches firstHung() and
  // ends the run until it calls writerEnded(); otherwise the watchdog ends it
  // at once.
  CallWatchdog(std::string functionName, std::chrono::milliseconds limit, std::string where, bool writerEnds);
  ~CallWatchdog();
  CallWatchdog(const CallWatchdog &) = delete;
  CallWatchdog &operator=(const CallWatchdog &) = delete;

  // Around one call on this thread; no lock, no system call.
  void arm(const CallPlace &place, int32_t rows);
  void disarm();

  // The first block, in input order, whose call has outlived the limit
  // (a call not on a block of the input counts as block 0); kNone: none.
  int64_t firstHung() const { return firstHung_.load(std::memory_order_acquire); }
  // Writes the message of the first hung block and ends udfrun with status 6.
  [[noreturn]] void endProcess();
  // The writer is done with `status`: a hang from now on ends udfrun at once,
  // with that status when it is a failure (the run ended at an earlier block).
  // `stopped`: by a stop signal (the status 128 + it), which any call still
  // in flight, hung or not, is not waited for.
  void writerEnded(int status, bool stopped);

 private:
  struct Slot {
    std::thread::id thread;
    std::atomic<int64_t> deadline{0};  // steady-clock ticks; 0: no call
    std::atomic<int64_t> block{-1}, firstLine{0}, lastLine{0};
    std::atomic<const char *> purpose{nullptr}, file{nullptr};
    std::atomic<int32_t> rows{0};
  };
  Slot &mySlot();
  void watch();
  std::string messageLocked(bool writerGone) const;
  [[noreturn]] void endLocked(std::unique_lock<std::mutex> &lock);
  void endIfStoppedLocked();

  const uint64_t id_;  // never reused, unlike an address
  std::string functionName_;
  std::chrono::milliseconds limit_;
  std::string where_;
  bool writerEnds_;
  std::atomic<int64_t> firstHung_{kNone};
  std::mutex mutex_;  // slots_, the wait and what follows
  std::condition_variable wake_;
  CallPlace hung_;  // of firstHung_
  int32_t hungRows_ = 0;
  bool writerGone_ = false;
  int writerStatus_ = 0;
  bool stopped_ = false;
  bool ending_ = false;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::thread thread_;
};

// A call armed for its scope, disarmed however it ends; nothing without a
// watchdog.
class ArmedCall {
 public:
  ArmedCall(CallWatchdog *watchdog, const CallPlace &place, int32_t rows) : watchdog_(watchdog) {
    if (watchdog_) watchdog_->arm(place, rows);
  }
  ~ArmedCall() {
    if (watchdog_) watchdog_->disarm();
  }
  ArmedCall(const ArmedCall &) = delete;
  ArmedCall &operator=(const ArmedCall &) = delete;

 private:
  CallWatchdog *watchdog_;
};

}  // namespace udfrun
