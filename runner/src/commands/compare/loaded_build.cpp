#include "commands/compare/loaded_build.h"

#include <fmt/format.h>

#include "commands/setup.h"
#include "udfhost/status.h"

namespace udfrun {

LoadedBuild::LoadedBuild(udfhost::SessionPlan plan, std::string role)
    : plan_(std::move(plan)), name_(udfhost::functionNameOf(plan_)), role_(std::move(role)) {}

std::string LoadedBuild::label() const { return buildLabel(role_, plan_.pluginPath); }

int LoadedBuild::open(std::ostream &err) { return openSession(plan_, session_, err, role_); }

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
