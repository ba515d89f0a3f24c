#include "in_process.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "block_bytes.h"
#include "supervisor.h"
#include "udfhost/alloc_fault.h"
#include "udfhost/checker.h"
#include "udfhost/exit_status.h"
#include "udfhost/judged_call.h"
#include "udfhost/overruns.h"
#include "udfhost/presized.h"
#include "udfhost/status.h"

namespace udffuzz {

namespace {

udfhost::SessionPlan inProcessPlan(const Setup &setup) {
  udfhost::SessionPlan plan;
  plan.functionName = setup.functionName;
  plan.isolation = udfhost::Isolation::kInProcess;
  plan.checks.arguments = true;
  return plan;
}

}  // namespace

InProcessTarget::InProcessTarget(Setup setup)
    : setup_(std::move(setup)),
      session_(std::make_unique<udfhost::Session>(setup_.function, inProcessPlan(setup_))),
      rules_(udfrun::fuzzRules(fuzzOptions(setup_))) {
  int32_t status = setup_.init();
  if (status != TSDB_CODE_SUCCESS) {
    throw std::runtime_error(fmt::format("{}_init returned {}", setup_.functionName, udfhost::statusName(status)));
  }
}

InProcessTarget::~InProcessTarget() {
  session_.reset();
  setup_.destroy();
}

udfhost::CallOutcome InProcessTarget::callInto(const SUdfDataBlock &block, SUdfColumn *result, int64_t failRealloc) {
  // The block is the caller's to keep; the call sees it as the host passes it.
  SUdfDataBlock *arguments = const_cast<SUdfDataBlock *>(&block);
  bool faults = udfhost::allocFaultsAvailable();
  if (faults) {
    udfhost_fault_begin(failRealloc);
    udfhost::watchResultBuffers(*result);
  }
  udfhost::CallOutcome outcome = session_->call(arguments, result);
  if (faults) {
    int64_t live = 0;
    outcome.reallocCalls = udfhost_fault_end(&live);
    for (udfhost::Violation &v : udfhost::checkResultOverruns(*result)) outcome.violations.push_back(std::move(v));
  }
  return outcome;
}

udfhost::Verdict InProcessTarget::call(const SUdfDataBlock &block, int64_t failRealloc, int64_t *reallocs,
                                       const udfhost::Presized *presized) {
  auto amend = [&](udfhost::CallOutcome &outcome, const SUdfColumn &result) {
    if (reallocs) *reallocs = outcome.reallocCalls;
    if (presized == nullptr || !udfhost::presizedComparable(outcome, block, result)) return;
    udfhost::CallInto again = [&](SUdfColumn *into) { return callInto(block, into, 0); };
    for (udfhost::Violation &v : udfhost::checkPresized(again, block, result, *presized)) {
      outcome.violations.push_back(std::move(v));
    }
  };
  return udfhost::callAndJudge([&](SUdfColumn *into) { return callInto(block, into, failRealloc); }, block,
                               setup_.resultType.code, setup_.resultType.bytes, rules_, amend)
      .verdict;
}

void InProcessTarget::run(std::span<const uint8_t> input) {
  DecodedBlock decoded = decodeBlock(input, setup_.arguments, setup_.maxRows);
  int64_t reallocs = 0;
  int64_t failAt = 0;
  // One pre-sized state an input, chosen by the input, so that it fails
  // again when the engine runs it alone.
  const udfhost::Presized &presized = udfhost::kEveryPresized[input.size() % std::size(udfhost::kEveryPresized)];
  udfhost::Verdict verdict = call(*decoded.block.get(), 0, &reallocs, &presized);
  refusalTally().add(verdict.kind == udfhost::Verdict::Kind::kFailureStatus, verdict.outcome.status);
  if (verdict.holds() && decoded.failRealloc > 0 && reallocs > 0) {
    failAt = 1 + (decoded.failRealloc - 1) % reallocs;
    verdict = call(*decoded.block.get(), failAt, nullptr, nullptr);
  }
  if (verdict.holds()) return;
  std::fprintf(stderr, "udfrun: coverage: finding in a block of %d rows%s: %s\n", decoded.block.rows(),
               failAt ? fmt::format(", realloc() call {} failing", failAt).c_str() : "",
               udfhost::describeVerdict(verdict, setup_.functionName).c_str());
  std::fflush(stderr);
  if (onFinding_ != nullptr) onFinding_(udfhost::exitStatusFor(verdict));
  std::abort();
}

}  // namespace udffuzz
