// Whatever runs a scalar function on one block: the plug-in in this process,
// or (for isolation) in a worker process. udfrun's call stage sees only this.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "udfhost/checker.h"
#include "udfhost/plugin.h"
#include "veskudf.h"

namespace udfhost {

// How one call ended.
struct CallOutcome {
  enum class Ending {
    kReturned,    // the function returned `status`
    kSignal,      // the worker running it died of `signal`
    kExit,        // the worker running it called exit() with `exitStatus`
    kTimeout,     // the call outlived its time limit
    kUnreadable,  // it returned, but its result could not be read safely
    // Called in this process, it threw, or harmed the caller's own state
    // (the argument block's counts, a descriptor): `detail` says what.
    kInProcessFault,
  };
  Ending ending = Ending::kReturned;
  int32_t status = 0;
  int signal = 0;
  int exitStatus = 0;
  std::string detail;  // what a person needs beyond the fields above
  std::chrono::steady_clock::duration elapsed{};
  // The function's own time, measured where it ran: in a worker, without
  // handing the block over and the result back, or waking the worker.
  std::chrono::steady_clock::duration inCall{};
  // What a checking caller found the call did to its arguments, the result's
  // colMeta or its buffers (beyond what the result column itself shows).
  std::vector<Violation> violations;
  int64_t reallocCalls = -1;  // realloc() calls inside the call, when counted
  // Memory ran out in the host around the call (a snapshot, the copy of the
  // result): `status` is TSDB_CODE_OUT_OF_MEMORY, and the host's, not the
  // function's.
  bool hostOutOfMemory = false;
  // The worker ended in <name>_init, as it started, before the call, or
  // <name>_init returned `status` there (a failure): no row is to blame.
  bool inInit = false;
  // The worker was running the plug-in's code (the function or a hook) when
  // it ended, as it recorded there: an exit status is the plug-in's, even one
  // the worker uses for itself.
  bool inPluginCode = false;
  // The worker ended while it loaded the plug-in, before <name>_init
  // (inInit is set too: no row is to blame).
  bool inLoad = false;
  // It outlived its time limit before its worker began the call: still
  // starting (inInit then) or not yet at the block. The rows had no part in
  // it: on a busy machine a fresh worker's start-up alone can take the limit.
  bool beforeCall = false;

  bool returned() const { return ending == Ending::kReturned; }
  bool succeeded() const { return returned() && status == TSDB_CODE_SUCCESS; }
};

class Caller {
 public:
  virtual ~Caller() = default;
  // Runs the function on `block`, filling `result`, a host-owned column whose
  // buffers are C-heap blocks. Safe to call from several threads at once when
  // each call has its own result column.
  virtual CallOutcome call(SUdfDataBlock *block, SUdfColumn *result) = 0;
};

// Calls the function directly, in this process. An exception from it (the
// C interface allows none) is its ending, kInProcessFault with the
// exception's type and text, but for std::bad_alloc, which is rethrown:
// memory ran out.
class InProcessCaller final : public Caller {
 public:
  explicit InProcessCaller(const Plugin &plugin) : function_(plugin.scalarFunction()) {}
  explicit InProcessCaller(UdfScalarFn function) : function_(function) {}
  CallOutcome call(SUdfDataBlock *block, SUdfColumn *result) override;

 private:
  UdfScalarFn function_;
};

}  // namespace udfhost
