// What a forked worker runs. Private to the host library.
#pragma once

#include "udfhost/plugin.h"
#include "worker_area.h"

namespace udfhost::wire {

// Runs in the child just after fork(): takes `sock` and the area's memfd
// as its own, drops everything else it inherited, then serves the caller's
// requests until the caller quits or goes away. Never returns.
[[noreturn]] void runWorker(const Plugin &plugin, int sock, Area area);

// In a child that runs plug-in code: a crash ends it by its signal, whatever
// handlers the parent installed, as that is what the parent reports.
void defaultCrashSignals();

}  // namespace udfhost::wire
