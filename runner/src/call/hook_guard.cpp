#include "call/hook_guard.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "udfhost/exit_status.h"

namespace udfrun {

namespace {

// The message for an exit() inside the hook, written by the atexit handler:
// plain bytes, which no destructor run by exit() takes away first.
char g_exitMessage[512];
std::atomic<size_t> g_exitMessageLength{0};

void onExitInHook() {
  if (size_t n = g_exitMessageLength.load()) {
    (void)!write(STDERR_FILENO, g_exitMessage, n);
    _exit(udfhost::kExitCrashed);
  }
}

}  // namespace

HookGuard::HookGuard(std::string hook, std::chrono::milliseconds limit) {
  static const bool registered = std::atexit(onExitInHook) == 0;
  std::string exitMessage = "udfrun: error: " + hook + " called exit()\n";
  if (registered && exitMessage.size() <= sizeof g_exitMessage) {
    std::memcpy(g_exitMessage, exitMessage.data(), exitMessage.size());
    g_exitMessageLength.store(exitMessage.size());
  }
  std::string lateMessage = "udfrun: error: " + hook + " did not return within its time limit (" +
                            std::to_string(limit.count()) + " ms)\n";
  try {
    watchdog_ = std::thread([this, limit, lateMessage] {
      std::unique_lock lock(mutex_);
      if (!done_.wait_for(lock, limit, [&] { return returned_; })) {
        (void)!write(STDERR_FILENO, lateMessage.data(), lateMessage.size());
        _exit(udfhost::kExitCrashed);
      }
    });
  } catch (const std::system_error &) {
    // No thread to spare: the hook runs unguarded against a hang.
  }
}

HookGuard::~HookGuard() {
  g_exitMessageLength.store(0);
  {
    std::lock_guard lock(mutex_);
    returned_ = true;
  }
  done_.notify_all();
  if (watchdog_.joinable()) watchdog_.join();
}

}  // namespace udfrun
