#include "commands/run.h"

#include <algorithm>

#include <fmt/format.h>

#include <functional>
#include <optional>

#include "input/parse.h"
#include "input/read_ahead.h"
#include "input/splitter.h"
#include "output/data_output.h"
#include "input/stop_signals.h"
#include "call/call.h"
#include "call/hook_guard.h"
#include "call/in_process_guard.h"
#include "call/report.h"
#include "call/reproducer.h"
#include "commands/setup.h"
#include "udfhost/session.h"
#include "udfhost/status.h"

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

// The one call on a block of no rows; its report said on `err` and counted
// in `stats`. Returns its exit status.
int callNoRows(udfhost::Caller &caller, const std::vector<ArgumentColumn> &columns, const TypeSpec &resultType,
               const udfhost::JudgeRules &rules, const std::string &functionName,
               const std::function<Explanation(const InputBlock &, const udfhost::Verdict &)> &explainEnding,
               PipelineStats &stats, std::ostream &err) {
  InputBlock empty = parseBlock(RawBlock{}, columns);
  CallRecord call = callBlock(caller, empty, resultType, rules);
  CallReport report = reportCall(empty, call.verdict, functionName, resultType);
  if (explainsFailure(call.verdict)) {
    Explanation explanation = explainEnding(empty, call.verdict);
    report.messages += explanation.messages;
    if (explanation.save) report.messages += explanation.save();
  }
  err << report.messages;
    ++stats.calls;
  stats.inCalls += call.verdict.outcome.elapsed;
  stats.longestCall = call.verdict.outcome.elapsed;
  return report.exitStatus;
}

// The tear-down hook (bounded by --timeout inside udfrun) and what it said:
// `status`, or the tear-down's own when the run had succeeded.
int endSession(udfhost::Session &session, const RunOptions &options, const std::string &functionName, int status,
               std::ostream &err) {
  {
    std::optional<HookGuard> guard;
    if (!session.isolated()) guard.emplace(functionName + "_destroy", options.timeout);
    session.finish();
  }
  if (const udfhost::Teardown &teardown = session.teardown(); !teardown.problem.empty()) {
    err << fmt::format("udfrun: error: {}\n", teardown.problem);
    if (status == kExitOk) status = teardown.ended ? kExitCrashed : kExitPluginFailed;
  }
  return status;
}

}  // namespace

udfhost::SessionPlan sessionPlan(const RunOptions &options) {
  udfhost::SessionPlan plan;
  plan.pluginPath = options.pluginPath;
  plan.functionName = options.functionName;
  plan.isolation = options.isolate ? udfhost::Isolation::kWorkers : udfhost::Isolation::kInProcess;
  plan.concurrentCalls = options.threads > 0 ? options.threads : defaultCallThreads();
  plan.timeout = options.timeout;
  plan.checks = udfhost::CallChecks{options.check, options.check, options.failReallocAt};
  // With calls at once, each block is called again on its own.
  plan.compareSerial = options.check && plan.concurrentCalls > 1;
  plan.comparePresized = options.check;
  // --check's serial comparison sees state already.
  plan.probeState = !plan.compareSerial;
  plan.runHooks = true;
  return plan;
}

udfhost::JudgeRules judgeRules(const RunOptions &options) {
  using namespace udfhost;
  if (!options.check) return JudgeRules(Contract::kStructure, Nulls::kAny, Widths::kUnchecked);
  return JudgeRules(Contract::kScalar, options.strictNulls ? Nulls::kStrict : Nulls::kAny, Widths::kDeclared);
}

int run(const RunOptions &given, std::ostream &out, std::ostream &err) {
  StopSignals stopSignals;
  RunOptions options = given;
  // More calls at once than threads to parse and format them would only
  // wait: each is a worker process and a caller thread.
  if (options.threads <= 0) {
    options.threads = options.workers > 0 ? std::min(defaultCallThreads(), options.workers) : defaultCallThreads();
  }
  udfhost::SessionPlan plan = sessionPlan(options);
  std::string functionName = udfhost::functionNameOf(plan);

  // The header is read before the workers are forked, the read-ahead thread
  // started after: a fork among threads is safe with the C library, not
  // with every sanitizer's runtime.
  OpenedInput opened;
  if (int status = openInput(options.inputPath, options.blockRows, true, opened, err); status != kExitOk) {
    return status;
  }
  std::optional<udfhost::Session> session;
  if (int status = openSession(plan, session, err); status != kExitOk) return status;
  const std::string &inputName = opened.name;
  const std::vector<ArgumentColumn> &columns = opened.columns;
  ReadAheadSource &readAhead = *opened.readAhead;
  Splitter &splitter = *opened.splitter;

  std::unique_ptr<Formatter> formatter = makeFormatter(options.format, columns, functionName, options.resultType);
  PipelineOptions pipelineOptions(judgeRules(options));
  pipelineOptions.functionName = functionName;
  pipelineOptions.inputName = inputName;
  pipelineOptions.resultType = options.resultType;
  pipelineOptions.threads = options.threads;
  pipelineOptions.workers = options.workers;
  pipelineOptions.progress = options.progress;
  pipelineOptions.stopSignal = &StopSignals::received;
  // The input, read from a file, is never where the failing rows go.
  std::string keptInput = options.inputPath == "-" ? "" : options.inputPath;
  // Inside udfrun, a call that hangs (the block's, or one narrowing its
  // failure) ends the run.
  std::optional<CallWatchdog> watchdog;
  if (!session->isolated()) watchdog.emplace(functionName, options.timeout, "inside udfrun (--no-isolate)", true);
  // A failure status is narrowed in either mode: the function returned.
  pipelineOptions.explainEnding = [&](const InputBlock &input, const udfhost::Verdict &verdict) {
    if (verdict.ended() && !session->isolated()) return Explanation{};
    udfrun::RerunCall rerun{options.pluginPath, functionName, options.resultType.name, options.blockRows,
                             options.check, options.check && options.strictNulls, options.failReallocAt,
                             options.timeout, ""};
    return explainEnding(*session, input, verdict, columns, options.resultType, pipelineOptions.rules,
                         SaveFailing{options.saveFailing, WholeFileRule{options.overwrite, keptInput}}, rerun,
                         options.inputPath, watchdog ? &*watchdog : nullptr);
  };
  // Inside udfrun, each call is watched for what only that mode lets it do.
  std::optional<InProcessGuard> guard;
  if (!session->isolated()) {
    guard.emplace(session->caller(), outputDescriptor(out), writeThroughHighCopy(out), &*watchdog);
    pipelineOptions.watchdog = &*watchdog;
  }
  udfhost::Caller &caller = guard ? static_cast<udfhost::Caller &>(*guard) : session->caller();
  readAhead.start();  // the workers are forked by now
  Pipeline pipeline(pipelineOptions, caller, *formatter);
  int exitCode = pipeline.run(splitter, readAhead, columns, out, err);
  if (guard) {
    if (std::string harm = guard->unblamedHarm(); !harm.empty()) {
      err << fmt::format(
          "udfrun: error: {} {}; blocks were called at once and none did it again when called alone, so no block "
          "is named (--serial calls one block at a time)\n",
          functionName, harm);
      exitCode = udfhost::moreSevere(exitCode, kExitCrashed);
    }
  }
  if (exitCode == kExitBadInput && out) {  // not when the output failed
    if (std::optional<std::string> fault = readAhead.gzipFault()) {
      err << fmt::format("udfrun: error: {}: {}; the error above comes from that damage\n", inputName, *fault);
    }
  }
  PipelineStats stats = pipeline.stats();
  // An input of no rows is one call on a block of none, as a reproducer of
  // such a call holds no rows.
  if (exitCode == kExitOk && stats.calls == 0) {
    exitCode = callNoRows(caller, columns, options.resultType, pipelineOptions.rules, functionName,
                          pipelineOptions.explainEnding, stats, err);
  }

  readAhead.stop();  // a tear-down hook inside udfrun may end it: no thread left behind
  exitCode = endSession(*session, options, functionName, exitCode, err);
  if (options.summary) writeSummary(stats, err);
  if (options.check && exitCode == kExitCheckFailed) {
    err << "udfrun: check failed\n";
  }
  return exitCode;
}

}  // namespace udfrun
