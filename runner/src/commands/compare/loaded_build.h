// One build of a function that diff or bench calls, through its own session
// (udfhost/session.h): messages name it by its role ("the new build
// (lib/libf.so)"), so that a person knows which side failed.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "input/parse.h"
#include "call/call.h"
#include "udfhost/session.h"
#include "udfhost/verdict.h"

namespace udfrun {

class LoadedBuild {
 public:
  // `role` names it in messages: "old build", "baseline", ...
  LoadedBuild(udfhost::SessionPlan plan, std::string role);

  // Starts the session: loads the plug-in, runs its set-up hook (in each
  // worker, isolated). Returns an exit status, with the message on `err`.
  int open(std::ostream &err);

  // Ends the session (its tear-down hook); a failing hook is said on `err`
  // and gives kExitPluginFailed.
  int finish(std::ostream &err);

  udfhost::Session &session() { return *session_; }
  const std::string &name() const { return name_; }
  const std::string &path() const { return plan_.pluginPath; }
  // "the new build (lib/libf.so)"
  std::string label() const;

  // The call's verdict as one line for the error stream, with its place and
  // this build's label ("udfrun: error: block 2 (lines 4-5): the new build
  // (...): the worker running f died of signal 11 (...)").
  std::string failure(const InputBlock &input, const udfhost::Verdict &verdict) const;

 private:
  udfhost::SessionPlan plan_;
  std::string name_, role_;
  std::optional<udfhost::Session> session_;
};

}  // namespace udfrun
