#include "commands/cases/test.h"

#include <fmt/format.h>

#include <map>
#include <memory>

#include "commands/cases/cases.h"
#include "call/call.h"
#include "call/call_watchdog.h"
#include "call/in_process_guard.h"
#include "call/report.h"
#include "commands/setup.h"
#include "udfhost/judged_call.h"
#include "udfhost/narrow.h"
#include "udfhost/session.h"
#include "udfhost/status.h"
#include "udfhost/verdict.h"
#include "values/values.h"

namespace udfrun {

namespace {

std::string callText(const std::string &name, const Case &c) {
  std::string args;
  for (const CaseField &f : c.arguments) args += (args.empty() ? "" : ", ") + f.shown();
  return fmt::format("{}({})", name, args);
}

std::string statusText(int32_t status) { return udfhost::statusName(status); }

class FileRun {
 public:
  FileRun(const TestOptions &options, const std::string &file, std::ostream &out)
      : options_(options), file_(file), out_(out) {}

  int failed = 0;
  int total = 0;

  void fail(int line, const std::string &message) {
    out_ << fmt::format("{}:{}: {}\n", file_, line, message);
  }

  // `caller`: fn's, or what watches it inside udfrun.
  void runGroup(const CaseGroup &group, udfhost::Session &fn, udfhost::Caller &caller, const std::string &name) {
    total += static_cast<int>(group.cases.size());
    bool strict = group.strictNulls || options_.strictNulls;
    udfhost::Block block = caseBlock(group);
    const Case &first = group.cases.front();
    int lastLine = group.cases.back().line;
    std::string lines = first.line == lastLine ? fmt::format("{}", first.line)
                                               : fmt::format("{}-{}", first.line, lastLine);

    if (fn.initStatus() != TSDB_CODE_SUCCESS) {
      fail(first.line, fmt::format("{}_init returned {}; no case of it runs", name, statusText(fn.initStatus())));
      failed += static_cast<int>(group.cases.size());
      return;
    }
    udfhost::JudgeRules rules(udfhost::Contract::kScalar, strict ? udfhost::Nulls::kStrict : udfhost::Nulls::kAny,
                              udfhost::Widths::kDeclared);
    // A call inside udfrun that hangs ends udfrun: what is said stays said.
    out_.flush();
    CallingBlock place(CallPlace{-1, first.line, lastLine, nullptr, file_.c_str()});
    udfhost::JudgedCall call =
        udfhost::callAndJudge([&](SUdfColumn *into) { return caller.call(block.get(), into); }, *block.get(),
                              group.resultType.code, group.resultType.bytes, rules);
    udfhost::Column &result = call.result;
    const udfhost::Verdict &verdict = call.verdict;
    const udfhost::CallOutcome &outcome = verdict.outcome;
    if (outcome.inInit && outcome.returned()) {  // in a worker, its set-up hook failed
      fail(first.line, fmt::format("{}; no case of it runs", udfhost::describeEnding(outcome, name)));
      failed += static_cast<int>(group.cases.size());
      return;
    }
    if (verdict.ended()) {
      reportEnding(group, fn, name, rules, verdict, *block.get(), lines);
      return;
    }
    if (outcome.detail.size() && outcome.status != TSDB_CODE_SUCCESS) {
      fail(first.line, outcome.detail);
    }

    // A refusal: a call of its own.
    if (first.expectsError) {
      judgeRefusal(first, verdict, *result.get(), name);
      return;
    }

    if (outcome.status != TSDB_CODE_SUCCESS) {
      fail(first.line, fmt::format("{} returned {} on the call of line{} {}; expected results", name,
                                   statusText(outcome.status), first.line == lastLine ? "" : "s", lines));
      std::string hint = resultTypeHint(outcome.status, group.resultType, "a `result TYPE` line");
      if (!hint.empty()) fail(first.line, hint);
      failed += static_cast<int>(group.cases.size());
      return;
    }
    judgeResults(group, verdict, *result.get(), name, lines);
  }

 private:
  // A worker that ended on the group's call: every case of it fails, and
  // in workers the case that triggers it is named (narrowed afresh).
  void reportEnding(const CaseGroup &group, udfhost::Session &fn, const std::string &name,
                    const udfhost::JudgeRules &rules, const udfhost::Verdict &verdict, const SUdfDataBlock &block,
                    const std::string &lines) {
    const Case &first = group.cases.front();
    int lastLine = group.cases.back().line;
    const udfhost::CallOutcome &outcome = verdict.outcome;
    failed += static_cast<int>(group.cases.size());
    fail(first.line, fmt::format("on the call of line{} {}: {}", first.line == lastLine ? "" : "s", lines,
                                 udfhost::describeEnding(outcome, name)));
    if (fn.isolated() && group.cases.size() > 1) {
      std::optional<udfhost::Narrowed> row = udfhost::narrowFailure(
          fn, block, group.resultType.code, group.resultType.bytes, fn.plan().checks, rules,
          &verdict);
      if (row) {
        const Case &c = group.cases[static_cast<size_t>(row->row)];
        fail(c.line, fmt::format("first triggered here: {}{}", callText(name, c),
                                 row->alone ? "" : " (after the rows before it in the block)"));
      }
    }
  }

  // A case that expects an error, called alone: the status it expects, and
  // a result column left consistent.
  void judgeRefusal(const Case &first, const udfhost::Verdict &verdict, const SUdfColumn &result,
                    const std::string &name) {
    const udfhost::CallOutcome &outcome = verdict.outcome;
    bool ok = true;
    if (outcome.status >= 0) {
      ok = false;
      std::string got = outcome.status > 0 ? statusText(outcome.status)
                        : result.colData.numOfRows > 0 && !verdict.unusable()
                            ? "success with " + shownValue(result, 0)
                            : std::string("success");
      fail(first.line, fmt::format("{}: expected {}, got {}", callText(name, first),
                                   first.status ? "error " + first.statusName : std::string("an error"), got));
    } else {
      if (first.status && outcome.status != *first.status) {
        ok = false;
        fail(first.line, fmt::format("{}: expected error {}, got error {}", callText(name, first),
                                     first.statusName, statusText(outcome.status)));
      }
      for (const udfhost::Violation &v : verdict.violations) {
        ok = false;
        fail(first.line, v.kind == udfhost::Violation::Kind::kStructure
                             ? fmt::format("{}: after the refusal the result column is malformed: {}",
                                           callText(name, first), v.message)
                             : fmt::format("{}: {}", callText(name, first), v.message));
      }
    }
    if (!ok) {
      ++failed;
    } else if (options_.verbose) {
      out_ << fmt::format("{}:{}: ok {} = error {}\n", file_, first.line, callText(name, first),
                          first.status ? first.statusName : statusText(outcome.status));
    }
  }

  // The group's call returned success: each case's row against its
  // expected value, and the violations at their rows (or at every case).
  void judgeResults(const CaseGroup &group, const udfhost::Verdict &verdict, const SUdfColumn &result,
                    const std::string &name, const std::string &lines) {
    const Case &first = group.cases.front();
    int lastLine = group.cases.back().line;
    std::vector<bool> bad(group.cases.size(), false);
    const std::vector<udfhost::Violation> &violations = verdict.violations;
    bool unreadable = verdict.unusable();
    for (const udfhost::Violation &v : violations) {
      if (v.row >= 0 && static_cast<size_t>(v.row) < group.cases.size()) {
        const Case &c = group.cases[static_cast<size_t>(v.row)];
        fail(c.line, fmt::format("{}: {}", callText(name, c), v.message));
        bad[static_cast<size_t>(v.row)] = true;
      } else {
        fail(first.line, fmt::format("{} on the call of line{} {}: {}", name, first.line == lastLine ? "" : "s",
                                     lines, v.message));
        bad.assign(bad.size(), true);
      }
    }
    if (!unreadable) {
      int32_t rows = result.colData.numOfRows;
      for (size_t i = 0; i < group.cases.size(); ++i) {
        const Case &c = group.cases[i];
        int32_t row = static_cast<int32_t>(i);
        if (row >= rows) {
          if (!bad[i]) fail(c.line, fmt::format("{}: expected {}, got no row", callText(name, c), shownExpected(c)));
          bad[i] = true;
          continue;
        }
        if (!resultMatches(group, c, result, row)) {
          fail(c.line, fmt::format("{}: expected {}, got {}", callText(name, c), shownExpected(c),
                                   shownValue(result, row)));
          bad[i] = true;
        } else if (options_.verbose && !bad[i]) {
          out_ << fmt::format("{}:{}: ok {} = {}\n", file_, c.line, callText(name, c), shownExpected(c));
        }
      }
    }
    for (bool b : bad) failed += b;
  }

  const TestOptions &options_;
  const std::string &file_;
  std::ostream &out_;
};

// The error with the text of its line, for the caret under the spot.
InputError withLineText(const std::string &text, const InputError &e) {
  int64_t line = e.where().line;
  size_t start = 0;
  for (int64_t l = 1; l < line && start != std::string::npos; ++l) {
    start = text.find('\n', start);
    if (start != std::string::npos) ++start;
  }
  if (line <= 0 || start == std::string::npos) return e;
  size_t end = text.find('\n', start);
  std::string lineText = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (!lineText.empty() && lineText.back() == '\r') lineText.pop_back();
  return InputError(e.where(), e.what(), lineText);
}

// A function's session and, inside udfrun, what watches its calls: one
// that outlives the time limit ends udfrun, naming its cases' lines.
struct TestedFunction {
  std::optional<udfhost::Session> session;
  std::optional<CallWatchdog> watchdog;
  std::optional<InProcessGuard> guard;
  udfhost::Caller &caller() { return guard ? static_cast<udfhost::Caller &>(*guard) : session->caller(); }
};

// A session that did not start, its status said already.
struct SessionRefused {
  int status;
};

}  // namespace

int runTests(const TestOptions &options, std::ostream &out, std::ostream &err) {
  std::map<std::string, TestedFunction> functions;
  auto functionFor = [&](const std::string &name) -> TestedFunction & {
    auto it = functions.find(name);
    if (it != functions.end()) return it->second;
    udfhost::SessionPlan plan;
    plan.pluginPath = options.pluginPath;
    plan.functionName = name;
    plan.isolation = options.isolate ? udfhost::Isolation::kWorkers : udfhost::Isolation::kInProcess;
    plan.concurrentCalls = 1;
    plan.timeout = options.timeout;
    plan.checks = udfhost::CallChecks{true, false, 0};
    plan.compareSerial = false;
    plan.comparePresized = true;
    plan.runHooks = true;
    TestedFunction &fn = functions[name];
    if (int status = openSession(plan, fn.session, err); status != kExitOk) throw SessionRefused{status};
    if (!fn.session->isolated()) {
      fn.watchdog.emplace(name, options.timeout, "inside udfrun (udfrun test --no-isolate)", false);
      fn.guard.emplace(fn.session->caller(), -1, -1, &*fn.watchdog);
    }
    return fn;
  };

  int totalCases = 0, totalFailed = 0;
  bool emptyFiles = false;
  for (const std::string &file : options.caseFiles) {
    std::string text;
    FileRun run(options, file, out);
    try {
      text = readCaseFile(file);
      std::vector<CaseGroup> groups = parseCases(text);
      for (const CaseGroup &group : groups) {
        std::string name = !options.functionName.empty() ? options.functionName
                           : !group.functionName.empty() ? group.functionName
                                                         : udfhost::functionNameFromPath(options.pluginPath);
        TestedFunction &fn = functionFor(name);
        run.runGroup(group, *fn.session, fn.caller(), name);
      }
    } catch (const InputError &e) {
      err << "udfrun: error: " << formatInputError(file, withLineText(text, e)) << '\n';
      return kExitBadInput;
    } catch (const SessionRefused &refused) {
      return refused.status;  // said by openSession
    } catch (...) {
      return reportException(std::current_exception(), err);
    }
    if (run.total == 0) {
      // A pass must mean something was tested.
      err << fmt::format("udfrun: error: {}: the file holds no cases (lines \"ARGUMENTS => EXPECTED\"), so nothing "
                         "was tested\n",
                         file);
      emptyFiles = true;
      continue;
    }
    out << fmt::format("udfrun test: {}: {} case{}, {} failed\n", file, run.total, run.total == 1 ? "" : "s",
                       run.failed);
    totalCases += run.total;
    totalFailed += run.failed;
  }
  if (options.caseFiles.size() > 1) {
    out << fmt::format("udfrun test: {} cases, {} failed\n", totalCases, totalFailed);
  }
  return totalFailed ? kExitTestFailed : emptyFiles ? kExitNothingTested : kExitOk;
}

}  // namespace udfrun
