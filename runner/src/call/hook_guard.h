// A set-up or tear-down hook called inside udfrun (--no-isolate) that hangs
// or calls exit() would hang udfrun or end it silently: while a guard
// stands, a hook that outlives the time limit, or exits, ends udfrun with a
// message naming the hook and exit status 6, as a worker's would.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace udfrun {

class HookGuard {
 public:
  HookGuard(std::string hook, std::chrono::milliseconds limit);
  ~HookGuard();
  HookGuard(const HookGuard &) = delete;
  HookGuard &operator=(const HookGuard &) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool returned_ = false;
  std::thread watchdog_;
};

}  // namespace udfrun
