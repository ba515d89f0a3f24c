// Calls that share udfrun's process go through at once; now and then one
// of them must run with no other call in flight (to tell which call did
// something to the process they share). Calls that arrive while such a
// call waits wait behind it, so it is not held back for ever by a stream
// of new ones.
#pragma once

#include <condition_variable>
#include <mutex>

namespace udfrun {

class CallGate {
 public:
  void enterShared() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !alone_ && waitingAlone_ == 0; });
    ++shared_;
  }
  void leaveShared() {
    std::lock_guard lock(mutex_);
    if (--shared_ == 0) changed_.notify_all();
  }
  void enterAlone() {
    std::unique_lock lock(mutex_);
    ++waitingAlone_;
    changed_.wait(lock, [&] { return !alone_ && shared_ == 0; });
    --waitingAlone_;
    alone_ = true;
  }
  void leaveAlone() {
    std::lock_guard lock(mutex_);
    alone_ = false;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int shared_ = 0;
  int waitingAlone_ = 0;
  bool alone_ = false;
};

}  // namespace udfrun
