// One build of a function that diff or bench calls: the plug-in loaded, its
// hooks run, and its function called in this process or in workers. Messages
// name it by its role ("the new build (lib/libf.so)"), so that a person
// knows which side failed.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "input/parse.h"
#include "session/call.h"
#include "udfhost/caller.h"
#include "udfhost/checker.h"
#include "udfhost/plugin.h"
#include "udfhost/worker.h"

namespace udfrun {

class LoadedBuild {
 public:
  // `role` names it in messages: "new build", "baseline", ...
  LoadedBuild(std::string pluginPath, std::string functionName, std::string role);
  ~LoadedBuild();
  LoadedBuild(const LoadedBuild &) = delete;
  LoadedBuild &operator=(const LoadedBuild &) = delete;

  // Loads the plug-in and runs its set-up hook (in each worker, isolated).
  // Returns an ExitCode, with the message on `err`.
  int open(bool isolate, std::chrono::milliseconds timeout, std::ostream &err);

  // The function on the block; the outcome's time is the call's alone.
  CallRecord call(InputBlock &input, const TypeSpec &resultType);

  // What is wrong with a call: nothing, or the exit status and a message
  // ("udfrun: error: block 2 (lines 4-5): the new build (...): ...").
  struct Failure {
    int status = 0;
    std::string message;
  };
  std::optional<Failure> judge(const InputBlock &input, const CallRecord &call, bool strictNulls) const;

  // The workers, when isolated (to narrow a call that ended one).
  udfhost::WorkerCaller *worker() { return worker_.get(); }
  const std::string &name() const { return name_; }
  const std::string &path() const { return path_; }
  // "the new build (lib/libf.so)"
  std::string label() const;

 private:
  std::string path_, name_, role_;
  std::optional<udfhost::Plugin> plugin_;
  std::unique_ptr<udfhost::WorkerCaller> worker_;
  std::unique_ptr<udfhost::InProcessCaller> direct_;
  udfhost::Caller *caller_ = nullptr;
  bool initialized_ = false;
};

}  // namespace udfrun
