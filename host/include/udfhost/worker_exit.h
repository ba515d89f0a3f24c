// The statuses a worker process exits with by itself, not by the function's
// doing, so that a person is told what they mean rather than their numbers.
#pragma once

#include <optional>
#include <string>

namespace udfhost {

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
