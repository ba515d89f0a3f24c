// Calls in worker processes, the way a database server runs UDFs outside its
// own process: a crash (any signal), an exit(), a call that outlives its time
// limit or a result that cannot be read safely ends the worker, never the
// caller; the next call gets a fresh worker.
//
// Each worker is forked from this process with the plug-in already loaded,
// calls <name>_init once when it starts and <name>_destroy when it is ended.
// A call's block goes to the worker through a shared memory area; the
// plug-in sees the argument columns there, read-only (a write to them, or
// to the block's records, from a thread a call left running faults and is
// named; the udfCols array is followed by an inaccessible page, so reading
// past the argument count faults) and fills
// a result column of its own heap, which the worker checks is readable and
// copies back into the caller's column, whose buffers stay C-heap blocks of
// this process.
//
// Thread safety: call() may run on several threads at once, each call with
// its own result column; each runs in a worker of its own. Workers are forked
// when the caller is built and, after a worker ended, on the next call.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "udfhost/caller.h"
#include "udfhost/plugin.h"

namespace udfhost {

// What a worker does around one call beyond running it.
struct CallChecks {
  // Report what the call changed in its argument block and the result's colMeta.
  bool arguments = false;
  // Report heap bytes the call kept that its result column does not hold
  // (only where allocFaultsAvailable() and the build counts the heap).
  bool leaks = false;
  // The k-th realloc() inside the call fails (1-based); 0 fails none.
  int64_t failReallocAt = 0;
};

// How the tear-down hook went in the workers: the first that failed.
struct Teardown {
  int32_t status = TSDB_CODE_SUCCESS;  // what <name>_destroy returned
  std::string problem;                 // for a message; empty when all went well
  bool ended = false;                  // it crashed, exited or hung: its worker ended
};

class WorkerCaller final : public Caller {
 public:
  struct Options {
    std::chrono::milliseconds timeout{5000};
    int workers = 1;  // forked at once; more are forked when more calls overlap
    CallChecks checks;
  };

  // Forks options.workers workers. Throws std::system_error when it cannot.
  WorkerCaller(const Plugin &plugin, Options options);
  ~WorkerCaller() override;
  WorkerCaller(const WorkerCaller &) = delete;
  WorkerCaller &operator=(const WorkerCaller &) = delete;

  CallOutcome call(SUdfDataBlock *block, SUdfColumn *result) override;
  // With other checks than the options', and optionally in a worker forked
  // for this call alone (so that no state of earlier calls is in it).
  CallOutcome call(SUdfDataBlock *block, SUdfColumn *result, const CallChecks &checks, bool freshWorker);

  const Options &options() const { return options_; }

  // Ends every idle worker, each running <name>_destroy within the time
  // limit, and says how the first that failed went.
  Teardown finish();

 private:
  struct Worker;
  std::unique_ptr<Worker> take(bool fresh);
  std::unique_ptr<Worker> spawn();
  void give(std::unique_ptr<Worker> worker);

  // How the wait for a reply ended.
  enum class Wait { kAnswered, kEnded, kLate };
  // The reply to request `seq`: spin while replies come that fast, then
  // sleep on the socket until woken, the worker ends or `deadline` passes.
  static Wait awaitReply(Worker &w, uint64_t seq, std::chrono::steady_clock::time_point deadline);
  // After the worker answered: its reply, checked before use (the plug-in
  // can write the area too), and the result copied back into `result`.
  CallOutcome readReply(std::unique_ptr<Worker> w, SUdfColumn *result, CallOutcome out,
                        std::chrono::steady_clock::time_point start);

  const Plugin &plugin_;
  Options options_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Worker>> idle_;
  std::atomic<bool> initHangReported_{false};  // a call timed out in <name>_init
};

}  // namespace udfhost
