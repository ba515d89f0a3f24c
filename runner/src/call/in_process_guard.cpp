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
  // The counts udfrun reads the block by afterwards: its own copy.
  const SUdfDataBlock counts = *block;
  if (watchdog_) watchdog_->arm(block->numOfRows);
  udfhost::CallOutcome outcome;
  try {
    outcome = inner_.call(block, result);
  } catch (...) {
    if (watchdog_) watchdog_->disarm();
    *block = counts;
    throw;
  }
  if (watchdog_) watchdog_->disarm();
  if (block->numOfRows != counts.numOfRows || block->numOfCols != counts.numOfCols ||
      block->udfCols != counts.udfCols) {
    std::string what = block->numOfRows != counts.numOfRows
                           ? fmt::format("numOfRows from {} to {}", counts.numOfRows, block->numOfRows)
                       : block->numOfCols != counts.numOfCols
                           ? fmt::format("numOfCols from {} to {}", counts.numOfCols, block->numOfCols)
                           : std::string("udfCols, its array of columns");
    *block = counts;
    // Under --check the checker has said so already, as a check.
    if (outcome.ending == udfhost::CallOutcome::Ending::kReturned && outcome.violations.empty()) {
      outcome.ending = udfhost::CallOutcome::Ending::kInProcessFault;
      outcome.detail = "changed its argument block's " + what;
    }
  }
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
