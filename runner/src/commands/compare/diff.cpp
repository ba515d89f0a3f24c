#include "commands/compare/diff.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "commands/compare/diff_output.h"
#include "commands/compare/loaded_build.h"
#include "commands/compare/result_compare.h"
#include "commands/setup.h"
#include "input/input_failure.h"
#include "input/parse.h"
#include "input/splitter.h"
#include "call/call.h"
#include "call/call_watchdog.h"
#include "call/in_process_guard.h"
#include "call/report.h"
#include "call/reproducer.h"
#include "udfhost/exit_status.h"

namespace udfrun {

namespace {

// Inside udfrun, what watches a build's calls: one that outlives the time
// limit ends udfrun, naming its block and the build (call_watchdog.h).
struct WatchedCalls {
  std::optional<CallWatchdog> watchdog;
  std::optional<InProcessGuard> guard;
};

struct SideTally {
  int64_t failedCalls = 0;
  bool narrowed = false;  // only the first failing call is narrowed: it costs calls
};

std::string plural(int64_t n, const char *word) { return fmt::format("{} {}{}", n, word, n == 1 ? "" : "s"); }

// Each build's call on the block. A call that failed is said, the most
// severe status kept in `failure`, and a build's first call that ended its
// worker or returned a failure status narrowed to its row, as run narrows
// it. True when both have results to compare.
bool callBoth(LoadedBuild (&builds)[2], WatchedCalls (&watched)[2], InputBlock &input, const DiffOptions &options,
              const std::vector<ArgumentColumn> &columns, const udfhost::JudgeRules &rules,
              std::optional<CallRecord> (&calls)[2], SideTally (&tally)[2], int &failure, std::ostream &err) {
  bool compared = true;
  for (int side = 0; side < 2; ++side) {
    udfhost::Caller &caller = watched[side].guard ? static_cast<udfhost::Caller &>(*watched[side].guard)
                                                  : builds[side].session().caller();
    calls[side].emplace(callBlock(caller, input, options.resultType, rules));
    const udfhost::Verdict &verdict = calls[side]->verdict;
    if (verdict.succeeded()) continue;
    compared = false;
    ++tally[side].failedCalls;
    err << builds[side].failure(input, verdict) << '\n';
    failure = udfhost::moreSevere(failure, udfhost::exitStatusFor(verdict));
    // A call inside udfrun that did not return ended udfrun with it.
    bool narrows = explainsFailure(verdict) && (!verdict.ended() || builds[side].session().isolated());
    if (narrows && !tally[side].narrowed) {
      tally[side].narrowed = true;
      udfrun::RerunCall rerun{builds[side].path(), builds[side].name(), options.resultType.name,
                               options.blockRows, false, options.strictNulls, 0, options.timeout, ""};
      CallWatchdog *watchdog = watched[side].watchdog ? &*watched[side].watchdog : nullptr;
      err << explainEnding(builds[side].session(), input, verdict, columns, options.resultType, rules, {}, rerun, {},
                           watchdog)
                 .messages;
    }
  }
  return compared;
}

// The closing lines: how many of the rows that differ were shown, and which
// build's calls failed.
void saySummary(int64_t rows, int64_t differ, int64_t shown, int64_t notCompared,
                const SideTally (&tally)[2], std::ostream &err) {
  if (differ > shown) {
    err << fmt::format("udfrun diff: showing the first {} of the {} rows that differ (--max-rows-shown)\n", shown,
                       differ);
  }
  std::string summary = fmt::format("udfrun diff: {} rows, {} differ", rows, differ);
  if (tally[0].failedCalls || tally[1].failedCalls) {
    std::string failed;
    for (int side = 0; side < 2; ++side) {
      if (!tally[side].failedCalls) continue;
      failed += fmt::format("{}{} of the {} failed", failed.empty() ? "" : ", ",
                            plural(tally[side].failedCalls, "call"), side == 0 ? "old build" : "new build");
    }
    summary += fmt::format("; {} ({} not compared)", failed, plural(notCompared, "row"));
  }
  err << summary << '\n';
}

}  // namespace

// The command; what it throws is reported by diff().
static int diffIn(const DiffOptions &options, std::ostream &out, std::ostream &err) {
  OpenedInput opened;
  if (int status = openInput(options.inputPath, options.blockRows, false, opened, err); status != kExitOk) {
    return status;
  }
  const std::string &inputName = opened.name;
  const std::vector<ArgumentColumn> &columns = opened.columns;
  Splitter &splitter = *opened.splitter;

  udfhost::SessionPlan plans[2];
  for (int side = 0; side < 2; ++side) {
    udfhost::SessionPlan &plan = plans[side];
    plan.pluginPath = side == 0 ? options.oldPath : options.newPath;
    plan.functionName = side == 1 && !options.newFunctionName.empty() ? options.newFunctionName : options.functionName;
    plan.isolation = options.isolate ? udfhost::Isolation::kWorkers : udfhost::Isolation::kInProcess;
    plan.timeout = options.timeout;
  }
  LoadedBuild builds[2] = {{plans[0], "old build"}, {plans[1], "new build"}};
  for (LoadedBuild &build : builds) {
    if (int status = build.open(err); status != kExitOk) return status;
  }
  WatchedCalls watched[2];
  for (int side = 0; side < 2; ++side) {
    if (builds[side].session().isolated()) continue;
    watched[side].watchdog.emplace(builds[side].name(), options.timeout,
                                   "in " + builds[side].label() + ", inside udfrun (udfrun diff --no-isolate)", false);
    watched[side].guard.emplace(builds[side].session().caller(), -1, -1, &*watched[side].watchdog);
  }
  // Results are compared row by row, so each must hold the block's rows.
  udfhost::JudgeRules rules(udfhost::Contract::kScalar,
                            options.strictNulls ? udfhost::Nulls::kStrict : udfhost::Nulls::kAny,
                            udfhost::Widths::kUnchecked);

  DiffFormatter formatter(options.format, columns, options.resultType, options.withLines);
  // Flushed, as each block's rows are: a hang inside udfrun ends udfrun.
  out << formatter.header() << std::flush;
  SideTally tally[2];
  int64_t rows = 0, differ = 0, shown = 0, notCompared = 0;
  int failure = kExitOk;
  std::string text;
  while (true) {
    std::optional<InputBlock> input;
    try {
      std::optional<RawBlock> raw = splitter.next();
      if (!raw) break;
      input = parseBlock(*raw, columns);
    } catch (const InputError &e) {
      failure = reportInputFailure(err, inputName, e);
      break;
    } catch (const SourceError &e) {
      failure = reportInputFailure(err, inputName, e);
      break;
    }
    rows += input->rows();
    std::optional<CallRecord> calls[2];
    bool compared = callBoth(builds, watched, *input, options, columns, rules, calls, tally, failure, err);
    if (!compared) {
      notCompared += input->rows();
      continue;
    }
    const SUdfColumn &oldResult = *calls[0]->result.get(), &newResult = *calls[1]->result.get();
    std::vector<int32_t> differing;
    for (int32_t r = 0; r < input->rows(); ++r) {
      if (!sameResult(newResult, r, oldResult, r, options.tolerance)) differing.push_back(r);
    }
    differ += static_cast<int64_t>(differing.size());
    if (shown < options.maxRowsShown && !differing.empty()) {
      size_t room = static_cast<size_t>(options.maxRowsShown - shown);
      if (differing.size() > room) differing.resize(room);
      shown += static_cast<int64_t>(differing.size());
      text.clear();
      formatter.rows(*input, oldResult, newResult, differing, text);
      out << text << std::flush;
    }
  }
  out << formatter.finish() << std::flush;
  for (LoadedBuild &build : builds) {
    failure = udfhost::moreSevere(failure, build.finish(err));
  }

  saySummary(rows, differ, shown, notCompared, tally, err);
  if (failure != kExitOk) return failure;
  return differ ? kExitTestFailed : kExitOk;
}

int diff(const DiffOptions &options, std::ostream &out, std::ostream &err) {
  return withExceptionsReported(err, [&] { return diffIn(options, out, err); });
}

}  // namespace udfrun
