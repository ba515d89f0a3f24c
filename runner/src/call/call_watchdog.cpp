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

}  // namespace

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

void CallWatchdog::arm(int32_t rows) {
  Slot &slot = mySlot();
  slot.call.store(calls_.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  slot.rows.store(rows, std::memory_order_relaxed);
  slot.deadline.store(ticksNow() + std::chrono::duration_cast<Clock::duration>(limit_).count(),
                      std::memory_order_release);
}

void CallWatchdog::disarm() { mySlot().deadline.store(0, std::memory_order_release); }

void CallWatchdog::endProcess() {
  (void)!write(STDERR_FILENO, message_.data(), message_.size());
  _exit(udfhost::kExitCrashed);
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
      message_ = fmt::format("udfrun: error: {} did not return within its time limit ({} ms), in call {} (a block of "
                             "{} rows), {}\n",
                             functionName_, limit_.count(), slot->call.load(), slot->rows.load(), where_);
      fired_.store(true);
      // The writer flushes and ends the run; if it cannot, this does.
      if (writerEnds_) wake_.wait_for(lock, std::chrono::seconds(1), [&] { return ending_; });
      endProcess();
    }
  }
}

}  // namespace udfrun
