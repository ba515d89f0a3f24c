#include "commands/run.h"

#include <fmt/format.h>

#include <optional>

#include "input/parse.h"
#include "input/splitter.h"
#include "session/call.h"
#include "session/isolation.h"
#include "udfhost/caller.h"
#include "udfhost/checking_caller.h"
#include "udfhost/plugin.h"
#include "udfhost/status.h"
#include "udfhost/worker.h"

namespace udfrun {

namespace {

void writeSummary(const PipelineStats &stats, std::ostream &err) {
  using Seconds = std::chrono::duration<double>;
  double wall = Seconds(stats.wall).count();
  double inCalls = Seconds(stats.inCalls).count();
  double mb = stats.textBytes / 1e6;
  err << fmt::format(
      "udfrun: {} rows, {:.1f} MB in {:.3f} s: {:.0f} rows/s, {:.1f} MB/s; {} calls, {:.3f} s inside them, "
      "{:.3f} ms mean, {:.3f} ms max\n",
      stats.rows, mb, wall, wall > 0 ? stats.rows / wall : 0.0, wall > 0 ? mb / wall : 0.0, stats.calls, inCalls,
      stats.calls ? inCalls * 1000 / stats.calls : 0.0, Seconds(stats.longestCall).count() * 1000);
}

}  // namespace

int run(const RunOptions &options, std::ostream &out, std::ostream &err) {
  std::string inputName = options.inputPath == "-" ? "<stdin>" : options.inputPath;
  std::unique_ptr<Source> source;
  try {
    source = openSource(options.inputPath);
  } catch (const SourceError &e) {
    err << fmt::format("udfrun: error: {}: {}\n", inputName, e.what());
    return kExitBadInput;
  }
  return run(options, *source, inputName, out, err);
}

int run(const RunOptions &given, Source &source, const std::string &inputName, std::ostream &out,
        std::ostream &err) {
  RunOptions options = given;
  if (options.threads <= 0) options.threads = defaultCallThreads();
  std::string functionName =
      options.functionName.empty() ? udfhost::functionNameFromPath(options.pluginPath) : options.functionName;

  Splitter splitter(source, options.blockRows);
  std::vector<ArgumentColumn> columns;
  try {
    columns = parseHeader(splitter.header(), options.blockRows);
  } catch (const InputError &e) {
    err << "udfrun: error: " << formatInputError(inputName, e) << '\n';
    return kExitBadInput;
  } catch (const SourceError &e) {
    err << fmt::format("udfrun: error: {}: {}\n", inputName, e.what());
    return kExitBadInput;
  }

  std::optional<udfhost::Plugin> plugin;
  try {
    plugin.emplace(options.pluginPath, functionName);
  } catch (const udfhost::PluginError &e) {
    err << "udfrun: error: " << e.what() << '\n';
    return kExitLoadFailed;
  }
  // Isolated, each worker runs the hooks in its own process.
  if (!options.isolate) {
    if (int32_t code = plugin->init(); code != TSDB_CODE_SUCCESS) {
      err << fmt::format("udfrun: error: {}_init returned {}\n", functionName, udfhost::statusName(code));
      return kExitPluginFailed;
    }
  }

  std::unique_ptr<Formatter> formatter = makeFormatter(options.format, columns, functionName, options.resultType);
  udfhost::CallChecks checks{options.check, options.check, options.failReallocAt};
  std::unique_ptr<udfhost::WorkerCaller> worker;
  std::optional<udfhost::InProcessCaller> direct;
  std::optional<udfhost::CheckingCaller> checking;
  std::optional<udfhost::SerialCheckCaller> serial;
  udfhost::Caller *caller;
  if (options.isolate) {
    udfhost::WorkerCaller::Options workerOptions;
    workerOptions.timeout = options.timeout;
    workerOptions.workers = options.threads;
    workerOptions.checks = checks;
    try {
      worker = std::make_unique<udfhost::WorkerCaller>(*plugin, workerOptions);
    } catch (const std::system_error &e) {
      err << fmt::format("udfrun: error: cannot start a worker process: {}\n", e.what());
      return kExitCrashed;
    }
    caller = worker.get();
  } else {
    caller = &direct.emplace(*plugin);
    if (options.check) caller = &checking.emplace(*caller);
  }
  // With calls at once, each block is called again on its own.
  if (options.check && options.threads > 1) caller = &serial.emplace(*caller, options.isolate);

  PipelineOptions pipelineOptions;
  pipelineOptions.functionName = functionName;
  pipelineOptions.inputName = inputName;
  pipelineOptions.resultType = options.resultType;
  pipelineOptions.threads = options.threads;
  pipelineOptions.workers = options.workers;
  pipelineOptions.check = options.check;
  pipelineOptions.strictNulls = options.strictNulls;
  pipelineOptions.progress = options.progress;
  if (worker) {
    pipelineOptions.explainEnding = [&](const InputBlock &input, const udfhost::CallOutcome &) {
      std::string rerun = fmt::format("udfrun --function {} --result-type {}{}", functionName,
                                      options.resultType.name, options.check ? " --check" : "");
      if (options.strictNulls) rerun += " --strict-nulls";
      rerun += " " + options.pluginPath;
      return explainEnding(*worker, input, columns, options.resultType, functionName, options.saveFailing, checks,
                           rerun);
    };
  }
  Pipeline pipeline(pipelineOptions, *caller, *formatter);
  int exitCode = pipeline.run(splitter, source, columns, out, err);
  worker.reset();  // the workers run the tear-down hook as they end

  if (int32_t code = options.isolate ? TSDB_CODE_SUCCESS : plugin->destroy();
      code != TSDB_CODE_SUCCESS && exitCode == kExitOk) {
    err << fmt::format("udfrun: error: {}_destroy returned {}\n", functionName, udfhost::statusName(code));
    exitCode = kExitPluginFailed;
  }
  if (options.summary) writeSummary(pipeline.stats(), err);
  if (options.check && exitCode == kExitCheckFailed) {
    err << "udfrun: check failed\n";
  }
  return exitCode;
}

}  // namespace udfrun
