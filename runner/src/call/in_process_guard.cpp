#include "call/in_process_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace udfrun {

namespace {
// Where the spare copy goes: above what udfrun and a plug-in open.
constexpr int kSpareFrom = 512;
}  // namespace

InProcessGuard::InProcessGuard(udfhost::Caller &inner, int outputFd, CallWatchdog *watchdog)
    : inner_(inner), outputFd_(outputFd), watchdog_(watchdog) {
  struct stat file {};
  if (outputFd_ >= 0 && fstat(outputFd_, &file) == 0) {
    device_ = file.st_dev;
    inode_ = file.st_ino;
    spare_ = fcntl(outputFd_, F_DUPFD_CLOEXEC, kSpareFrom);
  } else {
    outputFd_ = -1;
  }
}

InProcessGuard::~InProcessGuard() {
  if (spare_ >= 0) close(spare_);
}

bool InProcessGuard::isOutput(int fd) const {
  struct stat file {};
  return fstat(fd, &file) == 0 && file.st_dev == device_ && file.st_ino == inode_;
}

udfhost::CallOutcome InProcessGuard::call(SUdfDataBlock *block, SUdfColumn *result) {
  if (watchdog_) watchdog_->arm(block->numOfRows);
  udfhost::CallOutcome outcome;
  try {
    outcome = inner_.call(block, result);
  } catch (...) {
    if (watchdog_) watchdog_->disarm();
    throw;
  }
  if (watchdog_) watchdog_->disarm();
  if (outputFd_ >= 0 && outcome.ending == udfhost::CallOutcome::Ending::kReturned && !isOutput(outputFd_)) {
    bool open = fcntl(outputFd_, F_GETFD) >= 0;
    bool restored = spare_ >= 0 && isOutput(spare_) && dup2(spare_, outputFd_) == outputFd_;
    outcome.ending = udfhost::CallOutcome::Ending::kInProcessFault;
    outcome.detail = fmt::format("{} the descriptor udfrun writes its rows to (fd {}){}", open ? "replaced" : "closed",
                                 outputFd_, restored ? "; udfrun put it back" : ", so rows may be lost");
  }
  return outcome;
}

}  // namespace udfrun
