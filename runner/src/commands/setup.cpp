#include "commands/setup.h"

#include <fmt/format.h>

#include <new>
#include <system_error>

#include "call/call.h"
#include "call/hook_guard.h"
#include "input/input_failure.h"
#include "udfhost/exit_status.h"
#include "udfhost/status.h"

namespace udfrun {

int openInput(const std::string &path, int32_t blockRows, bool readAhead, OpenedInput &input, std::ostream &err) {
  input.name = inputDisplayName(path);
  try {
    input.source = openSource(path);
    Source *from = input.source.get();
    if (readAhead) {
      input.readAhead = std::make_unique<ReadAheadSource>(*input.source);
      from = input.readAhead.get();
    }
    input.splitter = std::make_unique<Splitter>(*from, blockRows);
    input.columns = parseHeader(input.splitter->header(), blockRows);
  } catch (const InputError &e) {
    return reportInputFailure(err, input.name, e);
  } catch (const SourceError &e) {
    return reportInputFailure(err, input.name, e);
  }
  return kExitOk;
}

std::string buildLabel(const std::string &role, const std::string &pluginPath) {
  return fmt::format("the {} ({})", role, pluginPath);
}

int openSession(const udfhost::SessionPlan &plan, std::optional<udfhost::Session> &session, std::ostream &err,
                const std::string &role) {
  std::string functionName = udfhost::functionNameOf(plan);
  // A plug-in that does not load is named by its role alone: the message
  // names its file.
  std::string loading = role.empty() ? "" : fmt::format("the {}: ", role);
  std::string running = role.empty() ? "" : buildLabel(role, plan.pluginPath) + ": ";
  try {
    // Inside udfrun the set-up hook runs as the session starts.
    std::optional<HookGuard> guard;
    if (plan.isolation == udfhost::Isolation::kInProcess && plan.runHooks) {
      guard.emplace(functionName + "_init", plan.timeout);
    }
    session.emplace(plan);
  } catch (const udfhost::PluginError &) {
    return reportException(std::current_exception(), err, loading);
  } catch (const std::system_error &) {
    return reportException(std::current_exception(), err, running, true);
  }
  if (int32_t code = session->initStatus(); code != TSDB_CODE_SUCCESS) {
    err << fmt::format("udfrun: error: {}{}_init returned {}\n", running, functionName, udfhost::statusName(code));
    return kExitPluginFailed;
  }
  return kExitOk;
}

int reportException(std::exception_ptr error, std::ostream &err, const std::string &whose, bool startingWorkers) {
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc &) {
    // Written without allocating: there may be no memory for a string.
    static constexpr char kMessage[] = "udfrun: error: out of memory (a limit on memory, ulimit -v?)\n";
    err.write(kMessage, sizeof kMessage - 1);
    return kExitOutOfMemory;
  } catch (const udfhost::PluginError &e) {
    err << "udfrun: error: " << whose << e.what() << '\n';
    return kExitLoadFailed;
  } catch (const std::system_error &e) {
    if (startingWorkers) {
      err << "udfrun: error: " << whose << "cannot start a worker process: " << e.what() << '\n';
      return kExitCrashed;
    }
    err << "udfrun: error: " << whose << e.what() << " (a limit on processes or memory: ulimit -u, ulimit -v?)\n";
    return kExitOutOfMemory;
  }
}

}  // namespace udfrun
