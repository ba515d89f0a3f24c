#include "input/stop_signals.h"

#include <signal.h>

#include <atomic>

namespace udfrun {

namespace {

std::atomic<int> g_received{0};
// A hang-up stops a run as SIGTERM does, so that udfrun ends its workers'
// process groups (and what a plug-in started there) before it exits.
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kCount = sizeof kSignals / sizeof kSignals[0];
struct sigaction g_before[kCount];
bool g_installed[kCount] = {};

void onStop(int sig) {
  int none = 0;
  if (!g_received.compare_exchange_strong(none, sig)) {
    // The second: the person wants out now.
    signal(sig, SIG_DFL);
    raise(sig);
  }
}

}  // namespace

StopSignals::StopSignals() {
  g_received.store(0);
  for (int i = 0; i < kCount; ++i) {
    if (sigaction(kSignals[i], nullptr, &g_before[i]) != 0 || g_before[i].sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    // A write cut short returns what it wrote, and the rest of its block is
    // written after: the output ends at the block's end.
    action.sa_flags = SA_RESTART;
    g_installed[i] = sigaction(kSignals[i], &action, nullptr) == 0;
  }
}

StopSignals::~StopSignals() {
  for (int i = 0; i < kCount; ++i) {
    if (g_installed[i]) sigaction(kSignals[i], &g_before[i], nullptr);
    g_installed[i] = false;
  }
}

int StopSignals::received() { return g_received.load(std::memory_order_relaxed); }

}  // namespace udfrun
