#include "udfhost/verdict.h"

#include <cstring>
#include <string>

#include "udfhost/worker_exit.h"
#include "udfhost/status.h"

namespace udfhost {

bool Verdict::ended() const {
  return kind == Kind::kCrash || kind == Kind::kHang || kind == Kind::kExit || kind == Kind::kUnreadable;
}

bool Verdict::malformed() const {
  for (const Violation &v : violations) {
    if (v.kind == Violation::Kind::kStructure) return true;
  }
  return false;
}

bool Verdict::unusable() const {
  for (const Violation &v : violations) {
    if (v.kind != Violation::Kind::kContract) return true;
  }
  return false;
}

Verdict judge(CallOutcome outcome, const SUdfDataBlock &block, const SUdfColumn &result, ResultBefore before,
              const JudgeRules &rules) {
  Verdict verdict;
  switch (outcome.ending) {
    case CallOutcome::Ending::kSignal: verdict.kind = Verdict::Kind::kCrash; break;
    case CallOutcome::Ending::kTimeout: verdict.kind = Verdict::Kind::kHang; break;
    case CallOutcome::Ending::kExit: verdict.kind = Verdict::Kind::kExit; break;
    case CallOutcome::Ending::kUnreadable: verdict.kind = Verdict::Kind::kUnreadable; break;
    case CallOutcome::Ending::kInProcessFault: verdict.kind = Verdict::Kind::kCrash; break;
    case CallOutcome::Ending::kReturned: break;
  }
  if (!outcome.returned()) {
    verdict.outcome = std::move(outcome);
    return verdict;
  }
  if (outcome.inInit) {  // the set-up hook failed: the function was not called
    verdict.kind = Verdict::Kind::kFailureStatus;
    verdict.outcome = std::move(outcome);
    return verdict;
  }
  std::vector<Violation> found = std::move(outcome.violations);
  outcome.violations.clear();
  auto add = [&found](std::vector<Violation> more) {
    for (Violation &v : more) found.push_back(std::move(v));
  };
  if (outcome.status == TSDB_CODE_SUCCESS) {
    if (rules.contract == Contract::kScalar) {
      add(checkScalarResult(block, result, before, rules.nulls == Nulls::kStrict, rules.widths == Widths::kDeclared));
    } else {
      add(checkColumnStructure(result));
      add(checkResultAsPassed(block, result, before));
      if (found.empty() && rules.widths == Widths::kDeclared) add(checkDeclaredWidth(result));
    }
  } else {
    if (outcome.status > 0) {
      found.push_back({Violation::Kind::kContract, -1,
                       "returned " + std::to_string(outcome.status) + ", a positive status"});
    }
    add(checkColumnStructure(result));
  }
  if (!found.empty()) {
    verdict.kind = Verdict::Kind::kViolation;
  } else {
    verdict.kind = outcome.status == TSDB_CODE_SUCCESS ? Verdict::Kind::kSuccess : Verdict::Kind::kFailureStatus;
  }
  verdict.violations = std::move(found);
  verdict.outcome = std::move(outcome);
  return verdict;
}

std::string describeEnding(const CallOutcome &outcome, const std::string &functionName) {
  if (outcome.inLoad) {
    std::string text = "the worker for " + functionName;
    switch (outcome.ending) {
      case CallOutcome::Ending::kSignal:
        text += " died of signal " + std::to_string(outcome.signal) + " (" + strsignal(outcome.signal) +
                ") as it loaded the plug-in, in the library's load-time code or the loader";
        break;
      case CallOutcome::Ending::kExit:
        if (outcome.inPluginCode) {
          text += " exited with status " + std::to_string(outcome.exitStatus) +
                  " as it loaded the plug-in, in the library's load-time code";
        } else {
          // Appended piece by piece: gcc 12 at -O3 takes operator+ on a temporary here for an overlapping memcpy.
          text += ' ';
          text += workerExitMeaning(outcome.exitStatus).value_or("could not load the plug-in");
        }
        break;
      case CallOutcome::Ending::kTimeout: text += " did not load the plug-in within its time limit"; break;
      default: text += " ended as it loaded the plug-in"; break;
    }
    if (!outcome.detail.empty()) text += " (" + outcome.detail + ")";
    return text + ", before any row";
  }
  if (outcome.inInit) {
    CallOutcome inHook = outcome;
    inHook.inInit = false;
    return describeEnding(inHook, functionName + "_init") + ", in the set-up hook, before any row";
  }
  std::string text;
  switch (outcome.ending) {
    case CallOutcome::Ending::kReturned:
      text = functionName + " returned " + statusName(outcome.status);
      break;
    case CallOutcome::Ending::kSignal:
      text = "the worker running " + functionName + " died of signal " + std::to_string(outcome.signal) + " (" +
             strsignal(outcome.signal) + ")";
      break;
    case CallOutcome::Ending::kExit: {
      // What the worker recorded decides: a status it uses for itself came
      // from the plug-in when the plug-in's code was running.
      std::optional<std::string> meaning = workerExitMeaning(outcome.exitStatus);
      if (meaning && !outcome.inPluginCode) {
        text = "the worker running " + functionName + " " + *meaning + " (its own exit status " +
               std::to_string(outcome.exitStatus) + ", not the function's)";
      } else {
        text = "the worker running " + functionName + " exited with status " + std::to_string(outcome.exitStatus);
        if (meaning) text += ", by the plug-in's own exit()";
      }
      break;
    }
    case CallOutcome::Ending::kTimeout:
      text = functionName + " did not return within its time limit";
      break;
    case CallOutcome::Ending::kUnreadable:
      text = functionName + " returned, but its result could not be read";
      break;
    case CallOutcome::Ending::kInProcessFault:
      return functionName + " " + outcome.detail + ", inside udfrun (--no-isolate)";
  }
  if (!outcome.detail.empty()) text += " (" + outcome.detail + ")";
  return text;
}

std::string describeVerdict(const Verdict &verdict, const std::string &functionName) {
  if (verdict.ended() || verdict.outcome.inInit) return describeEnding(verdict.outcome, functionName);
  std::string found;
  for (const Violation &v : verdict.violations) {
    found += (found.empty() ? "" : "; ") + (v.row >= 0 ? "row " + std::to_string(v.row + 1) + ": " : std::string()) +
             v.message;
  }
  if (verdict.outcome.status < 0) {
    std::string refused = "returned " + statusName(verdict.outcome.status);
    return found.empty() ? refused : refused + " and left the result malformed: " + found;
  }
  return found;
}

}  // namespace udfhost
