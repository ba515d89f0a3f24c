#include "udfhost/session.h"

#include <stdexcept>

#include "udfhost/checking_caller.h"
#include "udfhost/presized.h"
#include "udfhost/state_probe.h"
#include "udfhost/status.h"

namespace udfhost {

namespace {

// Every call in a worker forked for it alone.
class FreshWorkerCaller final : public Caller {
 public:
  FreshWorkerCaller(WorkerCaller &workers, CallChecks checks) : workers_(workers), checks_(checks) {}
  CallOutcome call(SUdfDataBlock *block, SUdfColumn *result) override {
    return workers_.call(block, result, checks_, true);
  }

 private:
  WorkerCaller &workers_;
  CallChecks checks_;
};

}  // namespace

std::string functionNameOf(const SessionPlan &plan) {
  return plan.functionName.empty() ? functionNameFromPath(plan.pluginPath) : plan.functionName;
}

Session::Session(const SessionPlan &plan) : plan_(plan), functionName_(functionNameOf(plan)) {
  if (plan_.isolation == Isolation::kWorkers) {
    // Nothing of the plug-in runs in this process: it is checked in a child
    // that ends at once, and each worker loads it for itself.
    plugin_.emplace(Plugin::inspect(plan_.pluginPath, functionName_, plan_.timeout));
    WorkerCaller::Options options;
    options.timeout = plan_.timeout;
    options.workers = plan_.concurrentCalls;
    options.checks = plan_.checks;
    workers_ = std::make_unique<WorkerCaller>(*plugin_, options);
    build(nullptr);
    return;
  }
  plugin_.emplace(plan_.pluginPath, functionName_);
  build(std::make_unique<InProcessCaller>(*plugin_));
  // Isolated, each worker runs the hooks in its own process.
  if (plan_.runHooks) initStatus_ = plugin_->init();
}

Session::Session(UdfScalarFn function, const SessionPlan &plan) : plan_(plan), functionName_(functionNameOf(plan)) {
  if (plan_.isolation != Isolation::kInProcess) {
    throw std::invalid_argument("a function without its plug-in runs only in this process");
  }
  plan_.runHooks = false;
  build(std::make_unique<InProcessCaller>(function));
}

void Session::build(std::unique_ptr<Caller> direct) {
  if (workers_) {
    caller_ = workers_.get();
  } else {
    if (plan_.checks.failReallocAt != 0) {
      throw std::invalid_argument("a failing realloc() needs calls in worker processes");
    }
    direct_ = std::move(direct);
    caller_ = direct_.get();
    if (plan_.checks.arguments) {
      checking_ = std::make_unique<CheckingCaller>(*caller_);
      caller_ = checking_.get();
    }
  }
  unserial_ = caller_;
  if (plan_.compareSerial) {
    // Workers share nothing: a call in one cannot disturb another's.
    serial_ = std::make_unique<SerialCheckCaller>(*caller_, workers_ != nullptr);
    caller_ = serial_.get();
  }
  if (plan_.comparePresized) {
    Caller *extra = unserial_;
    if (workers_ && plan_.concurrentCalls == 1) {
      fresh_ = std::make_unique<FreshWorkerCaller>(*workers_, plan_.checks);
      extra = fresh_.get();
    }
    presized_ = std::make_unique<PresizedCheckCaller>(*caller_, *extra);
    caller_ = presized_.get();
  }
  if (plan_.probeState && plan_.concurrentCalls > 1) {
    probe_ = std::make_unique<StateProbeCaller>(*caller_, workers_ != nullptr);
    caller_ = probe_.get();
  }
}

CallOutcome Session::callWith(SUdfDataBlock *block, SUdfColumn *result, const CallChecks &checks) {
  if (workers_) return workers_->call(block, result, checks, false);
  return caller_->call(block, result);
}

CallOutcome Session::callAfresh(SUdfDataBlock *block, SUdfColumn *result, const CallChecks &checks) {
  if (workers_) return workers_->call(block, result, checks, true);
  return unserial_->call(block, result);
}

int32_t Session::finish() {
  if (finished_) return TSDB_CODE_SUCCESS;
  finished_ = true;
  probe_.reset();
  presized_.reset();
  serial_.reset();
  if (workers_) {
    teardown_ = workers_->finish();  // each worker runs the tear-down hook as it ends
    workers_.reset();
    return teardown_.status;
  }
  if (!plugin_ || !direct_ || !plan_.runHooks || initStatus_ != TSDB_CODE_SUCCESS) return TSDB_CODE_SUCCESS;
  teardown_.status = plugin_->destroy();
  if (teardown_.status != TSDB_CODE_SUCCESS) {
    teardown_.problem = functionName_ + "_destroy returned " + statusName(teardown_.status);
  }
  return teardown_.status;
}

Session::~Session() { finish(); }

}  // namespace udfhost
