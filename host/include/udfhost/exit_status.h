// Exit statuses, in one place: udfrun's own, what a verdict comes to, and
// the statuses a worker process ends with by itself, so that a person is told
// what they mean rather than their numbers.
#pragma once

#include <optional>
#include <string>

#include "udfhost/verdict.h"

namespace udfhost {

// udfrun's exit statuses (and the fuzz driver's).
enum ExitStatus : int {
  kExitOk = 0,
  kExitPluginFailed = 1,  // a call returned a failure status or left a malformed result
  kExitUsage = 2,         // bad command line
  kExitBadInput = 3,      // the input is malformed or cannot be read
  kExitLoadFailed = 4,    // the plug-in does not load or lacks an entry point
  kExitCheckFailed = 5,   // --check found a violation
  kExitCrashed = 6,       // a call crashed, exited, hung or left an unreadable result (in its worker)
  kExitTestFailed = 7,    // udfrun test: a case failed; udfrun fuzz: a finding
  kExitOutOfMemory = 8,   // memory ran out, in udfrun or in a worker, wherever it happened
  kExitNothingTested = 9, // udfrun fuzz, the coverage route: every call was refused; udfrun test: no cases
};

// The status a run ends with after this verdict, when the verdict ends the
// run: kExitPluginFailed for a failure status or a malformed result,
// kExitCheckFailed for a contract violation, kExitCrashed when the worker
// ended, kExitOutOfMemory when memory ran out in the host or a worker ran
// out by itself.
// kExitOk for a success.
ExitStatus exitStatusFor(const Verdict &verdict);

// The statuses a worker exits with by itself, not by the function's doing.
enum WorkerExit : int {
  kWorkerThrew = 70,              // an exception escaped the function (reported, then ended)
  kWorkerUnreadableResult = 71,   // the result column points to memory it cannot read (reported)
  kWorkerLoadFailed = 72,         // the loader refused the plug-in it had loaded when it was checked
  kWorkerNoMemoryForReply = 90,   // the shared area could not grow to hold the reply's text
  kWorkerNoMemoryForRequest = 92, // the shared area could not be mapped at the request's size
  kWorkerNoMemoryForColumns = 93, // no memory for the guarded argument pointers
  kWorkerNoMemoryForResult = 94,  // the shared area could not grow to hold the result
  kWorkerNoDescriptors = 95,      // the worker could not set up its descriptors at start
};

// What a worker's own exit status means, as a phrase ("ran out of memory
// growing the shared area for the result"), or nothing for a status the
// worker does not use itself (the function called exit()).
std::optional<std::string> workerExitMeaning(int status);

// Whether a worker's exit status says it ran out of memory.
bool workerOutOfMemory(int status);

}  // namespace udfhost
