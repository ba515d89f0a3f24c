#include "call/call_watchdog.h"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "udfhost/exit_status.h"

namespace udfrun {

namespace {

using Clock = std::chrono::steady_clock;

int64_t ticksNow() { return Clock::now().time_since_epoch().count(); }

std::atomic<uint64_t> g_watchdogs{0};
// Each thread's slot in the watchdog it last armed, by the watchdog's id.
thread_local uint64_t t_owner = 0;
thread_local void *t_slot = nullptr;
thread_local CallPlace t_place;

// "block 2 (lines 4-5)", as the pipeline's messages say; empty for a call
// not on a block of the input.
std::string placeText(const CallPlace &place) {
  if (place.block < 0) {
    if (place.firstLine <= 0) return "";
    std::string lines = place.firstLine == place.lastLine ? fmt::format("{}", place.firstLine)
                                                          : fmt::format("{}-{}", place.firstLine, place.lastLine);
    return place.file ? fmt::format("{}:{}", place.file, lines) : "lines " + lines;
  }
  if (place.firstLine <= 0) return fmt::format("block {}", place.block + 1);
  return fmt::format("block {} (lines {}-{})", place.block + 1, place.firstLine, place.lastLine);
}

}  // namespace

CallingBlock::CallingBlock(const CallPlace &place) : before_(t_place) { t_place = place; }
CallingBlock::~CallingBlock() { t_place = before_; }
const CallPlace &CallingBlock::current() { return t_place; }

CallWatchdog::CallWatchdog(std::string functionName, std::chrono::milliseconds limit, std::string where,
                           bool writerEnds)
    : id_(++g_watchdogs),
      functionName_(std::move(functionName)),
      limit_(limit),
      where_(std::move(where)),
      writerEnds_(writerEnds) {
  try {
    thread_ = std::thread([this] { watch(); });
  } catch (const std::system_error &) {
    // No thread to spare: calls run unguarded against a hang.
  }
}

CallWatchdog::~CallWatchdog() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

CallWatchdog::Slot &CallWatchdog::mySlot() {
  if (t_owner != id_) {
    std::lock_guard lock(mutex_);
    Slot *found = nullptr;
    for (const std::unique_ptr<Slot> &slot : slots_) {
      if (slot->thread == std::this_thread::get_id()) found = slot.get();
    }
    if (found == nullptr) {
      slots_.push_back(std::make_unique<Slot>());
      found = slots_.back().get();
      found->thread = std::this_thread::get_id();
    }
    t_slot = found;
    t_owner = id_;
  }
  return *static_cast<Slot *>(t_slot);
}

void CallWatchdog::arm(const CallPlace &place, int32_t rows) {
  Slot &slot = mySlot();
  slot.block.store(place.block, std::memory_order_relaxed);
  slot.firstLine.store(place.firstLine, std::memory_order_relaxed);
  slot.lastLine.store(place.lastLine, std::memory_order_relaxed);
  slot.purpose.store(place.purpose, std::memory_order_relaxed);
  slot.file.store(place.file, std::memory_order_relaxed);
  slot.rows.store(rows, std::memory_order_relaxed);
  slot.deadline.store(ticksNow() + std::chrono::duration_cast<Clock::duration>(limit_).count(),
                      std::memory_order_release);
}

void CallWatchdog::disarm() { mySlot().deadline.store(0, std::memory_order_release); }

std::string CallWatchdog::messageLocked(bool writerGone) const {
  std::string place = placeText(hung_);
  std::string text = fmt::format("udfrun: error: {}{}{} did not return within its time limit ({} ms)", place,
                                 place.empty() ? "" : ": ", functionName_, limit_.count());
  if (hung_.block < 0) text += fmt::format(", on a block of {} row{}", hungRows_, hungRows_ == 1 ? "" : "s");
  if (hung_.purpose != nullptr) text += fmt::format(", {}", hung_.purpose);
  text += ", " + where_;
  if (writerEnds_) {
    text += writerGone ? ": udfrun ends here, its tear-down hook not run"
                       : ": udfrun ends here, the rows of the blocks before written";
  }
  return text + "\n";
}

void CallWatchdog::endProcess() {
  std::unique_lock lock(mutex_);
  endLocked(lock);
}

void CallWatchdog::endLocked(std::unique_lock<std::mutex> &) {
  std::string message = messageLocked(writerGone_);
  (void)!write(STDERR_FILENO, message.data(), message.size());
  // A run that ended at an earlier block keeps that block's status.
  _exit(writerGone_ && writerStatus_ != udfhost::kExitOk ? writerStatus_ : udfhost::kExitCrashed);
}

void CallWatchdog::writerEnded(int status, bool stopped) {
  {
    std::lock_guard lock(mutex_);
    writerGone_ = true;
    writerStatus_ = status;
    stopped_ = stopped;
  }
  wake_.notify_all();
}

// After a stop signal: the first call still in flight, in input order, is
// named, and udfrun ends without it.
void CallWatchdog::endIfStoppedLocked() {
  const Slot *first = nullptr;
  for (const std::unique_ptr<Slot> &slot : slots_) {
    if (slot->deadline.load(std::memory_order_acquire) == 0) continue;
    if (first == nullptr || slot->block.load() < first->block.load()) first = slot.get();
  }
  if (first == nullptr) return;
  CallPlace place{first->block.load(), first->firstLine.load(), first->lastLine.load(), first->purpose.load(),
                  first->file.load()};
  std::string where = placeText(place);
  std::string message = fmt::format("udfrun: {}{}{} was still in its call, {}: udfrun ends without waiting for it, its "
                                    "tear-down hook not run\n",
                                    where, where.empty() ? "" : ": ", functionName_, where_);
  (void)!write(STDERR_FILENO, message.data(), message.size());
  _exit(writerStatus_);
}

void CallWatchdog::watch() {
  // Looks a few times within each limit: a hang is ended at most a quarter
  // of the limit late.
  auto every = std::clamp(limit_ / 4, std::chrono::milliseconds(1), std::chrono::milliseconds(100));
  std::unique_lock lock(mutex_);
  while (!ending_) {
    wake_.wait_for(lock, every);
    int64_t now = ticksNow();
    for (const std::unique_ptr<Slot> &slot : slots_) {
      int64_t deadline = slot->deadline.load(std::memory_order_acquire);
      if (deadline == 0 || deadline > now) continue;
      CallPlace place{slot->block.load(std::memory_order_relaxed), slot->firstLine.load(std::memory_order_relaxed),
                      slot->lastLine.load(std::memory_order_relaxed), slot->purpose.load(std::memory_order_relaxed),
                      slot->file.load(std::memory_order_relaxed)};
      int32_t rows = slot->rows.load(std::memory_order_relaxed);
      // Armed again meanwhile: the fields may be of the next call.
      if (slot->deadline.load(std::memory_order_acquire) != deadline) continue;
      int64_t block = std::max<int64_t>(place.block, 0);
      if (block >= firstHung_.load(std::memory_order_relaxed)) continue;
      hung_ = place;
      hungRows_ = rows;
      firstHung_.store(block, std::memory_order_release);
    }
    if (stopped_) endIfStoppedLocked();
    if (firstHung_.load(std::memory_order_relaxed) != kNone && (!writerEnds_ || writerGone_)) endLocked(lock);
  }
}

}  // namespace udfrun
