#include "commands/loaded_build.h"

#include <fmt/format.h>

#include "pipeline/pipeline.h"
#include "udfhost/column.h"
#include "udfhost/status.h"

namespace udfrun {

LoadedBuild::LoadedBuild(std::string pluginPath, std::string functionName, std::string role)
    : path_(std::move(pluginPath)),
      name_(functionName.empty() ? udfhost::functionNameFromPath(path_) : std::move(functionName)),
      role_(std::move(role)) {}

LoadedBuild::~LoadedBuild() {
  worker_.reset();  // the workers run the tear-down hook as they end
  if (initialized_) plugin_->destroy();
}

std::string LoadedBuild::label() const { return fmt::format("the {} ({})", role_, path_); }

int LoadedBuild::open(bool isolate, std::chrono::milliseconds timeout, std::ostream &err) {
  try {
    plugin_.emplace(path_, name_);
  } catch (const udfhost::PluginError &e) {
    err << fmt::format("udfrun: error: the {}: {}\n", role_, e.what());
    return kExitLoadFailed;
  }
  if (isolate) {
    udfhost::WorkerCaller::Options options;
    options.timeout = timeout;
    try {
      worker_ = std::make_unique<udfhost::WorkerCaller>(*plugin_, options);
    } catch (const std::system_error &e) {
      err << fmt::format("udfrun: error: {}: cannot start a worker process: {}\n", label(), e.what());
      return kExitCrashed;
    }
    caller_ = worker_.get();
    return kExitOk;
  }
  if (int32_t code = plugin_->init(); code != TSDB_CODE_SUCCESS) {
    err << fmt::format("udfrun: error: {}: {}_init returned {}\n", label(), name_, udfhost::statusName(code));
    return kExitPluginFailed;
  }
  initialized_ = true;
  direct_ = std::make_unique<udfhost::InProcessCaller>(*plugin_);
  caller_ = direct_.get();
  return kExitOk;
}

CallRecord LoadedBuild::call(InputBlock &input, const TypeSpec &resultType) {
  return callBlock(*caller_, input, resultType);
}

std::optional<LoadedBuild::Failure> LoadedBuild::judge(const InputBlock &input, const CallRecord &call,
                                                       bool strictNulls) const {
  std::string place = fmt::format("udfrun: error: {}: {}: ", blockPlace(input), label());
  if (!call.outcome.succeeded()) {
    return Failure{call.outcome.returned() ? kExitPluginFailed : kExitCrashed,
                   place + describeFailure(call.outcome, name_)};
  }
  std::vector<udfhost::Violation> found =
      udfhost::checkScalarResult(*input.block.get(), *call.result.get(), call.before, strictNulls);
  if (found.empty()) return std::nullopt;
  const udfhost::Violation &v = found.front();
  return Failure{v.kind == udfhost::Violation::Kind::kStructure ? kExitPluginFailed : kExitCheckFailed,
                 place + fmt::format("{} left a result that breaks the contract: {}{}", name_,
                                     v.row >= 0 ? fmt::format("row {}: ", v.row + 1) : std::string(), v.message)};
}

}  // namespace udfrun
