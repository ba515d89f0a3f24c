#include "commands/compare/loaded_build.h"

#include <fmt/format.h>

#include "udfhost/status.h"

namespace udfrun {

LoadedBuild::LoadedBuild(udfhost::SessionPlan plan, std::string role)
    : plan_(std::move(plan)), name_(udfhost::functionNameOf(plan_)), role_(std::move(role)) {}

std::string LoadedBuild::label() const { return fmt::format("the {} ({})", role_, plan_.pluginPath); }

int LoadedBuild::open(std::ostream &err) {
  try {
    session_.emplace(plan_);
  } catch (const udfhost::PluginError &e) {
    err << fmt::format("udfrun: error: the {}: {}\n", role_, e.what());
    return kExitLoadFailed;
  } catch (const std::system_error &e) {
    err << fmt::format("udfrun: error: {}: cannot start a worker process: {}\n", label(), e.what());
    return kExitCrashed;
  }
  if (int32_t code = session_->initStatus(); code != TSDB_CODE_SUCCESS) {
    err << fmt::format("udfrun: error: {}: {}_init returned {}\n", label(), name_, udfhost::statusName(code));
    return kExitPluginFailed;
  }
  return kExitOk;
}

int LoadedBuild::finish(std::ostream &err) {
  if (!session_) return kExitOk;
  if (int32_t code = session_->finish(); code != TSDB_CODE_SUCCESS) {
    err << fmt::format("udfrun: error: {}: {}_destroy returned {}\n", label(), name_, udfhost::statusName(code));
    return kExitPluginFailed;
  }
  return kExitOk;
}

std::string LoadedBuild::failure(const InputBlock &input, const udfhost::Verdict &verdict) const {
  std::string what = verdict.ended() || verdict.outcome.inInit ? udfhost::describeEnding(verdict.outcome, name_)
                     : verdict.outcome.status != TSDB_CODE_SUCCESS
                         ? name_ + " " + udfhost::describeVerdict(verdict, name_)  // "returned ..."
                         : name_ + " left a result that breaks the contract: " +
                               udfhost::describeVerdict(verdict, name_);
  return fmt::format("udfrun: error: {}: {}: {}", blockPlace(input), label(), what);
}

}  // namespace udfrun
