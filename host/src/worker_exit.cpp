#include "udfhost/worker_exit.h"

namespace udfhost {

std::optional<std::string> workerExitMeaning(int status) {
  switch (status) {
    case kWorkerThrew: return "ended after an exception escaped the function";
    case kWorkerUnreadableResult: return "ended on a result column it could not read";
    case kWorkerLoadFailed: return "could not load the plug-in, which loaded when udfrun checked it (has the file changed?)";
    case kWorkerNoMemoryForReply: return "ran out of memory growing its shared area for the reply";
    case kWorkerNoMemoryForRequest: return "ran out of memory mapping its shared area for the block";
    case kWorkerNoMemoryForColumns: return "ran out of memory for the argument column pointers";
    case kWorkerNoMemoryForResult: return "ran out of memory growing its shared area for the result";
    case kWorkerNoDescriptors: return "could not set up its descriptors as it started";
    default: return std::nullopt;
  }
}

bool workerOutOfMemory(int status) {
  return status == kWorkerNoMemoryForReply || status == kWorkerNoMemoryForRequest ||
         status == kWorkerNoMemoryForColumns || status == kWorkerNoMemoryForResult;
}

}  // namespace udfhost
