// The stages wired together: one thread cuts the input into blocks, workers
// parse, call, check and format them, and the calling thread writes them in
// input order. Bounded: at most a few blocks per worker are in flight, so
// memory does not grow with the input.
//
// Calls: with `threads` 1, one at a time, in input order (a function that
// keeps state sees the blocks as the host would hand them over); with N, up
// to N at once, each block on its own result column, as the contract allows. A block is called only once every block before it has
// parsed, so an input error leaves no call made past it. The output is the
// same whatever the numbers of workers and threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "input/parse.h"
#include "input/splitter.h"
#include "output/format.h"
#include "udfhost/caller.h"
#include "udfhost/verdict.h"
#include "call/call.h"
#include "call/call_watchdog.h"
#include "call/reproducer.h"
#include "values/types.h"

namespace udfrun {

// Calls at once when the command line does not say: every core, up to 16.
// One call at a time would leave the run waiting on each call in turn (a
// call that pauses sets the pace alone).
int defaultCallThreads();

// How many threads of udfrun's fit a limit on address space (ulimit -v);
// INT_MAX without one.
int threadsWithinAddressSpace();

struct PipelineOptions {
  explicit PipelineOptions(udfhost::JudgeRules rules) : rules(rules) {}
  std::string functionName;  // for messages
  std::string inputName;     // for messages: the file name, or "<stdin>"
  TypeSpec resultType;
  int threads = 1;  // calls at once
  int workers = 0;  // threads that parse, call, check and format; 0: one per core
  // What each call's result is held to (run: the structure; with --check
  // the scalar contract and the declared width).
  udfhost::JudgeRules rules;
  bool progress = false;  // the progress line on `err`
  // After a call whose worker ended (a crash, an exit, a hang, an unreadable
  // result) or that returned a failure status: more to say about it, such as the row that triggers it. Runs on
  // a caller thread; its text goes to `err` before the run ends, and its
  // save step runs on the writer's, for the block whose messages are said.
  std::function<Explanation(const InputBlock &, const udfhost::Verdict &)> explainEnding;
  // A signal asking the run to stop (0: none), asked between blocks: the
  // output then ends after a whole block and the run with 128 + the signal.
  std::function<int()> stopSignal;
  // Calls inside udfrun: when one hangs, the writer writes every block
  // before it, flushes, and the watchdog ends udfrun (it cannot wait for the
  // call).
  CallWatchdog *watchdog = nullptr;
};

struct PipelineStats {
  int64_t calls = 0;
  int64_t rows = 0;
  uint64_t textBytes = 0;  // input text read (after decompression)
  std::chrono::steady_clock::duration wall{};
  std::chrono::steady_clock::duration inCalls{};  // summed over calls
  std::chrono::steady_clock::duration longestCall{};
};

class Pipeline {
 public:
  // The caller must be safe on `threads` threads at once.
  Pipeline(const PipelineOptions &options, udfhost::Caller &caller, Formatter &formatter);

  // Runs every block after the header, writing rows to `out` and messages to
  // `err`. `source` is the splitter's, for progress. Returns an ExitCode.
  int run(Splitter &splitter, Source &source, const std::vector<ArgumentColumn> &columns, std::ostream &out,
          std::ostream &err);

  const PipelineStats &stats() const { return stats_; }

 private:
  PipelineOptions options_;
  udfhost::Caller &caller_;
  Formatter &formatter_;
  PipelineStats stats_;
};

}  // namespace udfrun
