#include "call/in_process_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "udfhost/column.h"

namespace udfrun {

InProcessGuard::InProcessGuard(udfhost::Caller &inner, int outputFd, int copyFd, CallWatchdog *watchdog)
    : inner_(inner), outputFd_(outputFd), copyFd_(copyFd), watchdog_(watchdog) {
  struct stat file {};
  if (outputFd_ >= 0 && fstat(outputFd_, &file) == 0) {
    device_ = file.st_dev;
    inode_ = file.st_ino;
  } else {
    outputFd_ = copyFd_ = -1;
  }
}

bool InProcessGuard::isOutput(int fd) const {
  struct stat file {};
  return fstat(fd, &file) == 0 && file.st_dev == device_ && file.st_ino == inode_;
}

udfhost::CallOutcome InProcessGuard::watchedCall(SUdfDataBlock *block, SUdfColumn *result) {
  if (watchdog_) watchdog_->arm(CallingBlock::current(), block->numOfRows);
  try {
    udfhost::CallOutcome outcome = inner_.call(block, result);
    if (watchdog_) watchdog_->disarm();
    return outcome;
  } catch (...) {
    if (watchdog_) watchdog_->disarm();
    throw;
  }
}

udfhost::CallOutcome InProcessGuard::call(SUdfDataBlock *block, SUdfColumn *result) {
  // The counts udfrun reads the block by afterwards: its own copy.
  const SUdfDataBlock counts = *block;
  gate_.enterShared();
  uint64_t startedBefore = started_.fetch_add(1);
  bool overlapped = inFlight_.fetch_add(1) > 0;
  udfhost::CallOutcome outcome;
  try {
    outcome = watchedCall(block, result);
  } catch (...) {
    inFlight_.fetch_sub(1);
    gate_.leaveShared();
    *block = counts;
    throw;
  }
  overlapped = overlapped || started_.load() != startedBefore + 1;
  inFlight_.fetch_sub(1);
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
  bool watched = outputFd_ >= 0 && outcome.ending == udfhost::CallOutcome::Ending::kReturned;
  if (!watched || descriptorsKept()) {
    gate_.leaveShared();
    return outcome;
  }
  std::string harm;
  if (!overlapped) {
    harm = putBack();
    gate_.leaveShared();
  } else {
    // Another call in flight may have done it: this block is blamed only
    // if, called alone, it does it again.
    gate_.leaveShared();
    gate_.enterAlone();
    try {
      // Only the first call to find it has anything to put back.
      std::string seen = putBack();
      if (harmsAgainAlone(block, *result)) {
        harm = putBack();
      } else if (!seen.empty()) {
        std::lock_guard lock(unblamedMutex_);
        if (unblamed_.empty()) unblamed_ = std::move(seen);
      }
    } catch (...) {
      gate_.leaveAlone();
      throw;
    }
    gate_.leaveAlone();
  }
  if (!harm.empty()) {
    outcome.ending = udfhost::CallOutcome::Ending::kInProcessFault;
    outcome.detail = std::move(harm);
  }
  return outcome;
}

std::string InProcessGuard::unblamedHarm() const {
  std::lock_guard lock(unblamedMutex_);
  return unblamed_;
}

bool InProcessGuard::harmsAgainAlone(SUdfDataBlock *block, const SUdfColumn &result) {
  const SUdfDataBlock counts = *block;
  udfhost::Column scratch(result.colMeta.type, result.colMeta.bytes);
  scratch->colMeta = result.colMeta;
  watchedCall(block, scratch.get());
  *block = counts;
  return !descriptorsKept();
}

bool InProcessGuard::descriptorsKept() const { return isOutput(outputFd_) && (copyFd_ < 0 || isOutput(copyFd_)); }

// What a call did to the output's descriptors, undone where the other one
// is intact; empty when both are as they were.
std::string InProcessGuard::putBack() {
  bool outputKept = isOutput(outputFd_);
  bool copyKept = copyFd_ < 0 || isOutput(copyFd_);
  if (outputKept && copyKept) return "";
  int harmed = outputKept ? copyFd_ : outputFd_;
  const char *what = fcntl(harmed, F_GETFD) >= 0 ? "replaced" : "closed";
  bool restored = outputKept ? dup3(outputFd_, copyFd_, O_CLOEXEC) == copyFd_
                  : copyKept && copyFd_ >= 0 ? dup2(copyFd_, outputFd_) == outputFd_
                                             : false;
  // The rows go through the copy: while it held, none went astray.
  const char *after = !restored ? ", so rows may be lost"
                      : copyKept ? "; udfrun put it back"
                                 : "; udfrun put it back, but rows written meanwhile may be lost";
  return fmt::format("{} the descriptor udfrun writes its rows to (fd {}){}", what, harmed, after);
}

}  // namespace udfrun
