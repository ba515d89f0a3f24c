// A call inside udfrun (--no-isolate) that outlives the time limit cannot be
// ended without ending udfrun: the watchdog then does that, with a message
// naming the function and the call, exit status 6, as a worker's hang is.
// The writer of the rows, told by fired(), flushes what it has written and
// ends the run itself (endProcess()); a second later the watchdog does.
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

class CallWatchdog {
 public:
  // `where` ends the message ("inside udfrun (--no-isolate)..."). With
  // `writerEnds`, a writer watches fired() and ends the run; otherwise the
  // watchdog ends it at once.
  CallWatchdog(std::string functionName, std::chrono::milliseconds limit, std::string where, bool writerEnds);
  ~CallWatchdog();
  CallWatchdog(const CallWatchdog &) = delete;
  CallWatchdog &operator=(const CallWatchdog &) = delete;

  // Around one call on this thread; no lock, no system call.
  void arm(int32_t rows);
  void disarm();

  // A call has outlived the limit: udfrun is to end.
  bool fired() const { return fired_.load(std::memory_order_acquire); }
  // Writes the message and ends udfrun with status 6.
  [[noreturn]] void endProcess();

 private:
  struct Slot {
    std::thread::id thread;
    std::atomic<int64_t> deadline{0};  // steady-clock ticks; 0: no call
    std::atomic<int64_t> call{0};
    std::atomic<int32_t> rows{0};
  };
  Slot &mySlot();
  void watch();

  const uint64_t id_;  // never reused, unlike an address
  std::string functionName_;
  std::chrono::milliseconds limit_;
  std::string where_;
  bool writerEnds_;
  std::atomic<int64_t> calls_{0};
  std::atomic<bool> fired_{false};
  std::string message_;  // set before fired_
  std::mutex mutex_;     // slots_ and the wait
  std::condition_variable wake_;
  bool ending_ = false;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::thread thread_;
};

}  // namespace udfrun
