// One session with a plug-in's function, built from one description: the
// plug-in loaded (after re-running the program with a sanitizer runtime the
// plug-in needs), its set-up hook, the caller stack that runs each call (in
// this process or in worker processes; holding calls to what they must leave
// alone; calling each block a second time alone to compare; failing a
// realloc() inside calls) and, at the end, its tear-down hook. udfrun's run,
// test and fuzz, the in-process testing API and the fuzz driver all call
// through a Session, so that they call a function the same way.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "udfhost/caller.h"
#include "udfhost/plugin.h"
#include "udfhost/worker.h"

namespace udfhost {

// How long one call in a worker may take unless the plan says otherwise.
constexpr std::chrono::milliseconds kDefaultCallTimeout{5000};

enum class Isolation {
  kInProcess,  // the function runs in this process: a crash ends it
  kWorkers,    // each call runs in a worker process (see worker.h)
};

// What a session is built from.
struct SessionPlan {
  std::string pluginPath;
  std::string functionName;  // empty: from the file name (functionNameFromPath)
  Isolation isolation = Isolation::kWorkers;
  int concurrentCalls = 1;  // calls that may run at once (workers forked up front)
  std::chrono::milliseconds timeout = kDefaultCallTimeout;  // of one call in a worker
  // Argument and colMeta checks, leak counting and a failing realloc(). In
  // this process the argument check snapshots each call, leaks are not
  // counted and a failing realloc() cannot be.
  CallChecks checks;
  // Each block is called a second time, alone, and the two results compared.
  bool compareSerial = false;
  // Each block is called again into result columns pre-sized or left over
  // from an earlier use (udfhost/presized.h), each result held to the one
  // of the empty column. With one call at a time in workers, these calls run
  // each in a fresh worker, so that a function that keeps state sees the
  // blocks as it would without them.
  bool comparePresized = false;
  // With calls at once, the first block with rows is called twice in a row
  // in one worker and the results compared: a function whose results depend
  // on earlier calls is told to run with --serial (udfhost/state_probe.h).
  bool probeState = false;
  // The set-up hook runs as the session starts (in each worker, as it
  // starts) and the tear-down hook as it ends. The in-process testing API
  // leaves them to the test.
  bool runHooks = true;
};

// The function the plan names: its own, or the one the file name gives.
std::string functionNameOf(const SessionPlan &plan);

// When the plug-in needs sanitizer runtimes that this process lacks,
// re-executes the program (argv as given) with them in LD_PRELOAD, saying so
// on `err`, and does not return. Returns when nothing is missing, when this
// process is already such a re-execution (the plug-in then fails to load,
// with a message that names the runtime), or when exec fails (reported on
// `err`). Call it first in main(), before standard input is read.
void reexecWithSanitizerRuntime(const std::string &pluginPath, char **argv, std::ostream &err);

class Session {
 public:
  // Loads the plug-in, builds the caller stack and, in this process, runs
  // the set-up hook (see initStatus()). Throws PluginError when it does not
  // load, std::system_error when workers cannot start, std::invalid_argument
  // for a plan that cannot be (a failing realloc() in this process).
  explicit Session(const SessionPlan &plan);
  // The same over a function already at hand (the testing API's); in this
  // process only, no hooks.
  Session(UdfScalarFn function, const SessionPlan &plan);
  // Ends the workers (each runs the tear-down hook) or runs it here, unless
  // finish() did.
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  const SessionPlan &plan() const { return plan_; }
  const std::string &functionName() const { return functionName_; }
  bool isolated() const { return workers_ != nullptr; }
  // The set-up hook's status in this process; success in workers, which
  // report theirs on each call (a failure status with the detail).
  int32_t initStatus() const { return initStatus_; }

  // The whole stack. Safe on plan().concurrentCalls threads at once, each
  // call with its own result column.
  Caller &caller() { return *caller_; }
  CallOutcome call(SUdfDataBlock *block, SUdfColumn *result) { return caller_->call(block, result); }
  // A call with other checks than the plan's (a failing realloc() chosen for
  // this call), in a worker of the pool; in this process, as call() makes it.
  CallOutcome callWith(SUdfDataBlock *block, SUdfColumn *result, const CallChecks &checks);
  // A call that nothing of earlier calls reaches: in a worker forked for it
  // alone, with `checks`; in this process, as call() makes it (the serial
  // comparison aside). What narrowing calls.
  CallOutcome callAfresh(SUdfDataBlock *block, SUdfColumn *result, const CallChecks &checks);

  // Ends the workers, or runs the tear-down hook in this process, and gives
  // the hook's status (success when the set-up hook failed). Once; later
  // calls give success. teardown() then says how the hook went.
  int32_t finish();
  const Teardown &teardown() const { return teardown_; }

 private:
  void build(std::unique_ptr<Caller> direct);

  SessionPlan plan_;
  std::string functionName_;
  std::optional<Plugin> plugin_;
  int32_t initStatus_ = TSDB_CODE_SUCCESS;
  bool finished_ = false;
  Teardown teardown_;
  std::unique_ptr<WorkerCaller> workers_;
  std::unique_ptr<Caller> direct_, checking_, serial_, fresh_, presized_, probe_;
  Caller *caller_ = nullptr;
  Caller *unserial_ = nullptr;  // the stack without the serial comparison
};

}  // namespace udfhost
