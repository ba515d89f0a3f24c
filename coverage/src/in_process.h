// The engine's side: each input decoded into a block and the function called
// on it in this process, where the engine sees what the call covers, then
// judged as udfrun fuzz judges a call.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "setup.h"
#include "udfhost/presized.h"
#include "udfhost/session.h"
#include "udfhost/verdict.h"

namespace udffuzz {

class InProcessTarget {
 public:
  // Runs the set-up hook; throws std::runtime_error when it fails.
  explicit InProcessTarget(Setup setup);
  // Runs the tear-down hook.
  ~InProcessTarget();
  InProcessTarget(const InProcessTarget &) = delete;
  InProcessTarget &operator=(const InProcessTarget &) = delete;

  // The clean call of the input's block and, when the input asks for one and
  // the clean call reallocated, the call with one realloc() failing.
  // Reports the first one that breaks the rules on standard error and aborts,
  // so that the engine keeps the input.
  void run(std::span<const uint8_t> input);

  const Setup &setup() const { return setup_; }

  // Told, before the process is ended for a finding, the status udfrun
  // exits with for it (udfhost/exit_status.h): what a replay's reproducer
  // must fail with.
  void onFinding(void (*told)(int exitStatus)) { onFinding_ = told; }

 private:
  // One call of the block; `reallocs` gets the realloc() calls it made.
  // With `presized`, a clean call is then made again into a result column
  // in that state and held to the first (udfhost/presized.h).
  udfhost::Verdict call(const SUdfDataBlock &block, int64_t failRealloc, int64_t *reallocs,
                        const udfhost::Presized *presized);
  // The call itself, inside the allocation window (failing realloc() call
  // `failRealloc`, guard bytes on the result's buffers).
  udfhost::CallOutcome callInto(const SUdfDataBlock &block, SUdfColumn *result, int64_t failRealloc);

  Setup setup_;
  std::unique_ptr<udfhost::Session> session_;
  udfhost::JudgeRules rules_;
  void (*onFinding_)(int) = nullptr;
};

}  // namespace udffuzz
