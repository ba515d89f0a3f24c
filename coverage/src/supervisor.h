// The fuzz executable's first process: it writes the seeds, runs the engine
// in a child process (where a crash or a sanitizer's report ends only the
// child) and, when the child kept a failing input, explains it.
#pragma once

#include <atomic>
#include <cstdint>

#include "setup.h"
#include "udfhost/refusals.h"

namespace udffuzz {

// Calls made in the engine's child, counted where the supervisor reads them.
std::atomic<int64_t> &callCounter();
// The clean calls the function refused, in the engine's child, likewise
// (the child calls one input at a time).
udfhost::Refusals &refusalTally();

// In the supervisor: forks the engine's child, which returns here with the
// engine's arguments in *argc and *argv (the driver's own options dropped,
// the driver's defaults and the seed folder added), and never returns
// itself: it exits with 0 when the engine found nothing, 1 when it did (or
// the child failed otherwise), 9 when the function refused every call, so
// that nothing was tested. In the child, or in a process the engine
// started itself, only the arguments are replaced.
void superviseEngine(const Setup &setup, int *argc, char ***argv);

}  // namespace udffuzz
