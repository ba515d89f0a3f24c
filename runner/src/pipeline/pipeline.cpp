#include "pipeline/pipeline.h"

#include <fmt/format.h>

#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <map>
#include <system_error>
#include <thread>

#include "output/data_output.h"
#include "output/progress.h"
#include "pipeline/reorder.h"
#include "call/call.h"
#include "call/report.h"

namespace udfrun {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultWorkers = 8;
// Calls at once by default: a call that waits (on I/O, a lock, a pause)
// leaves its core to parsing, so every core has one; past 16 the workers'
// processes cost more memory than they save time.
constexpr unsigned kMostDefaultCallThreads = 16;
// Blocks in flight hold their text several times over (columns, where JSON
// and NCHAR take four bytes a character, the output, a worker's area): past
// this much input text in flight, or this much text and parsed columns
// together, only a few more blocks are cut, so that memory stays bounded
// however wide the rows. The second bound holds back only inputs whose
// columns are much larger than their text (JSON, NCHAR): at 8 MiB of text
// the others stay under it. With large payloads reused from block to block
// (keepPayloadsForReuse), 48 MiB keeps a JSON run's peak near what 24 MiB
// did without, and twice as many blocks parse at once.
constexpr size_t kTextInFlight = size_t{8} << 20;
constexpr size_t kParsedInFlight = size_t{48} << 20;
constexpr int64_t kFewestInFlight = 4;
// Column bytes per text byte until a block has parsed: UCS-4 text's, so that
// the first blocks of a wide input are not all cut at once.
constexpr double kFirstExpansion = 4.0;

// The bytes a block's columns hold: their data, offsets and payloads.
size_t columnBytes(const udfhost::Block &block) {
  size_t bytes = 0;
  for (const udfhost::Column &column : block.columns()) {
    const SUdfColumn *c = column.get();
    size_t rows = static_cast<size_t>(c->colData.numOfRows);
    bytes += IS_VAR_DATA_TYPE(c->colMeta.type)
                 ? rows * sizeof(int32_t) + static_cast<size_t>(c->colData.varLenCol.payloadLen)
                 : rows * static_cast<size_t>(c->colMeta.bytes);
  }
  return bytes;
}

// What one block left for the writer.
struct Done {
  int64_t index = 0;
  std::string text;      // its rows, formatted
  std::string messages;  // for the error stream, written before the rows
  std::function<std::string()> save;  // after them: saves the failing rows, says where
  int exitCode = kExitOk;
  bool stop = false;  // the run ends here; `text` is empty
  bool called = false;
  int64_t rows = 0;
  Clock::duration elapsed{};
  // For a formatter that takes blocks in order: formatted when written.
  std::optional<InputBlock> input;
  std::optional<CallRecord> call;
};

// Blocks flow: the splitter's thread cuts them into `raw_`; workers parse
// them into `parsed_`; caller threads take them from there strictly in input
// order, call and check them, and format them into `finished_` (with one
// caller thread, workers format them, from `called_`); the writer (the
// thread that runs the pipeline) writes them in order. Calls never wait for
// a worker to wake: a caller thread takes the next parsed block as soon as
// its call returns.
class Run {
 public:
  Run(const PipelineOptions &options, udfhost::Caller &caller, Formatter &formatter, Splitter &splitter,
      const std::vector<ArgumentColumn> &columns)
      : options_(options), caller_(caller), formatter_(formatter), splitter_(splitter), columns_(columns) {
    int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    callers_ = std::max(1, options.threads);
    // One call at a time sets the pace beyond eight workers, and every thread
    // more costs memory; concurrent calls leave parsing and formatting to set
    // it, which then gets every core.
    int most = options.threads > 1 ? cores : kDefaultWorkers;
    workers_ = options.workers > 0 ? options.workers : std::clamp(cores - 1, 1, most);
    // Under a limit on address space, only as many as fit (one of each kind
    // is enough to run).
    int fit = threadsWithinAddressSpace();
    workers_ = std::clamp(fit - callers_ - 1, 1, workers_);
    // A block for each worker and each call, and a few ready: every one more
    // is memory (its text, columns and output) without more speed.
    inFlight_ = workers_ + callers_ + 4;
  }

  int execute(Source &source, std::ostream &out, std::ostream &err, PipelineStats &stats) {
    Clock::time_point start = Clock::now();
    std::vector<std::thread> threads;
    // One thread of each kind is enough to run; the rest only speed it up,
    // and a limit on processes or memory (ulimit -u, -v) may refuse them.
    std::string refused;
    auto start1 = [&](auto body) {
      try {
        threads.emplace_back(body);
        return true;
      } catch (const std::system_error &e) {
        refused = e.code().message();
        return false;
      }
    };
    auto cutter = guarded([this] { cut(); });
    auto worker = guarded([this] { work(); });
    auto caller = guarded([this] { callInOrder(); });
    bool enough = start1(cutter) && start1(worker) && start1(caller);
    for (int i = 1; enough && i < workers_ && start1(worker); ++i) {
    }
    for (int i = 1; enough && i < callers_ && start1(caller); ++i) {
    }

    int exitCode = kExitOutOfMemory;
    if (enough) {
      exitCode = write(source, out, err, stats);
    } else {
      err << fmt::format("udfrun: error: cannot start a thread: {} (a limit on processes or memory: ulimit -u, "
                         "ulimit -v)\n",
                         refused)
          << std::flush;
    }
    // A call hung inside udfrun cannot be joined below: the watchdog ends it.
    if (options_.watchdog) options_.watchdog->writerEnded(exitCode, stoppedBySignal_);

    {
      std::lock_guard lock(mutex_);
      abort_ = true;
    }
    source.cancel();  // the splitter may wait for input that never comes
    for (std::condition_variable *cv : {&roomForMore_, &workToDo_, &parsedOne_, &blockDone_}) cv->notify_all();
    for (std::thread &t : threads) t.join();
    stats.textBytes = textBytes_.load();
    stats.wall = Clock::now() - start;
    return exitCode;
  }

 private:
  struct Called {
    InputBlock input;
    CallRecord call;
    Done done;
  };

  // A thread's body, whose every failure the stages did not catch (memory
  // run out where a stage could not report it) ends the run with the status
  // for memory, not the process with an abort.
  std::function<void()> guarded(std::function<void()> body) {
    return [this, body] {
      try {
        body();
      } catch (const std::exception &) {
        exhausted_.store(true);
        {
          std::lock_guard lock(mutex_);
          abort_ = true;
        }
        for (std::condition_variable *cv : {&roomForMore_, &workToDo_, &parsedOne_, &blockDone_}) cv->notify_all();
      }
    };
  }

  // The splitter's thread: never more blocks in flight than inFlight_ past
  // the last one written.
  void cut() {
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        roomForMore_.wait(lock, [&] {
          return abort_ ||
                 (cutCount_ < written_ + inFlight_ &&
                  ((textInFlight_ < kTextInFlight &&
                    static_cast<double>(textInFlight_) * (1 + expansion_) < static_cast<double>(kParsedInFlight)) ||
                   cutCount_ < written_ + kFewestInFlight));
        });
        if (abort_ || stopAt_ < cutCount_) break;
      }
      std::optional<RawBlock> raw;
      std::string failure;
      int failureStatus = kExitBadInput;
      try {
        raw = splitter_.next();
      } catch (const SourceError &e) {
        failure = e.what();
      } catch (const std::bad_alloc &) {
        failure = "out of memory while reading the input";
        failureStatus = kExitOutOfMemory;
      }
      textBytes_.store(splitter_.textBytes());
      if (!failure.empty()) {
        Done done;
        {
          std::lock_guard lock(mutex_);
          done.index = cutCount_++;
          done.messages = fmt::format("udfrun: error: {}: {}\n", options_.inputName, failure);
          done.exitCode = failureStatus;
          done.stop = true;
          stopLocked(done.index);
          finished_.put(done.index, std::move(done));
        }
        blockDone_.notify_one();
        break;
      }
      if (!raw) break;
      {
        std::lock_guard lock(mutex_);
        ++cutCount_;
        cutSizes_.push_back(raw->text.size());
        textInFlight_ += raw->text.size();
        raw_.push_back(std::move(*raw));
      }
      // Woken after the lock is let go: a worker woken under it would only
      // sleep again on the lock.
      workToDo_.notify_one();
    }
    {
      std::lock_guard lock(mutex_);
      cutDone_ = true;
    }
    blockDone_.notify_one();
  }

  // Workers: formatting first (it frees a block), then parsing.
  void work() {
    for (;;) {
      std::optional<Called> called;
      std::optional<RawBlock> raw;
      {
        std::unique_lock lock(mutex_);
        workToDo_.wait(lock, [&] { return abort_ || !called_.empty() || !raw_.empty(); });
        if (abort_) return;
        if (!called_.empty()) {
          called = std::move(called_.front());
          called_.pop_front();
        } else {
          raw = std::move(raw_.front());
          raw_.pop_front();
        }
      }
      int64_t index = called ? called->done.index : raw->index;
      try {
        if (called) {
          formatter_.block(called->input, *called->call.result.get(), called->done.text);
          keepPayloadsForReuse(called->input.block);
          finish(std::move(called->done));
        } else {
          parse(std::move(*raw));
        }
      } catch (const std::exception &e) {
        finish(failedBlock(index, e));
      }
    }
  }

  // A block whose parsing or formatting failed where no stage could say why
  // in its own words: the run ends there.
  static Done failedBlock(int64_t index, const std::exception &e) {
    bool memory = dynamic_cast<const std::bad_alloc *>(&e) != nullptr;
    Done done;
    done.index = index;
    done.messages = fmt::format("udfrun: error: block {}: {}\n", index + 1,
                                memory ? "out of memory (a limit on memory, ulimit -v?)" : e.what());
    done.exitCode = memory ? kExitOutOfMemory : kExitPluginFailed;
    done.stop = true;
    return done;
  }

  void parse(RawBlock raw) {
    int64_t index = raw.index;
    {
      std::lock_guard lock(mutex_);
      if (stopAt_ < index) return;
    }
    try {
      InputBlock input = parseBlock(raw, columns_, formatter_.copiesVerbatimRows());
      double expansion = raw.text.empty() ? 0 : static_cast<double>(columnBytes(input.block)) / raw.text.size();
      if (formatter_.copiesVerbatimRows()) {
        input.text = std::move(raw.text);
      } else {
        std::string().swap(raw.text);
      }
      std::lock_guard lock(mutex_);
      if (expansion > 0) expansion_ = expansion;
      parsed_.emplace(index, std::move(input));
      if (index != nextCall_) return;  // no caller waits for this one yet
    } catch (const InputError &e) {
      Done done;
      done.index = index;
      done.messages = fmt::format("udfrun: error: {}\n", formatInputError(options_.inputName, e));
      done.exitCode = kExitBadInput;
      done.stop = true;
      finish(std::move(done));
      return;
    }
    parsedOne_.notify_one();  // any caller may take it; waking all would only crowd the lock
  }

  // Caller threads: the next block in input order, called and checked. A
  // failure stops the calls after it before the next is taken (with one
  // caller thread; with more, those already running finish).
  void callInOrder() {
    for (;;) {
      std::optional<InputBlock> input;
      int64_t index;
      bool passOn = false;
      {
        std::unique_lock lock(mutex_);
        parsedOne_.wait(lock, [&] { return abort_ || (stopAt_ > nextCall_ && parsed_.count(nextCall_) != 0); });
        if (abort_) return;
        index = nextCall_++;
        auto it = parsed_.find(index);
        input = std::move(it->second);
        parsed_.erase(it);
        passOn = parsed_.count(nextCall_) != 0;
      }
      if (passOn) parsedOne_.notify_one();  // the next is ready too: pass it on
      std::optional<CallRecord> record;
      try {
        record.emplace(callBlock(caller_, *input, options_.resultType, options_.rules));
      } catch (const std::bad_alloc &) {
        Done done;
        done.index = index;
        done.messages = fmt::format("udfrun: error: {}: out of memory judging the call\n", blockPlace(*input));
        done.exitCode = kExitOutOfMemory;
        done.stop = true;
        finish(std::move(done));
        continue;
      }
      CallRecord &call = *record;
      const udfhost::Verdict &verdict = call.verdict;
      Done done;
      done.index = index;
      done.called = true;
      done.rows = input->rows();
      done.elapsed = verdict.outcome.elapsed;
      CallReport report = reportCall(*input, verdict, options_.functionName, options_.resultType);
      done.messages = std::move(report.messages);
      if (explainsFailure(verdict) && options_.explainEnding) {
        Explanation explanation = options_.explainEnding(*input, verdict);
        done.messages += explanation.messages;
        done.save = std::move(explanation.save);
      }
      done.exitCode = report.exitStatus;
      if (report.stop) {
        done.stop = true;
        finish(std::move(done));
        continue;
      }
      if (formatter_.ordered()) {
        done.input = std::move(input);
        done.call = std::move(call);
        finish(std::move(done));
        continue;
      }
      // With calls at once, the caller thread formats its block itself: a
      // worker would have to be woken for it. With one, its calls set the
      // pace, and the workers format.
      if (callers_ > 1) {
        int64_t at = done.index;
        try {
          formatter_.block(*input, *call.result.get(), done.text);
          keepPayloadsForReuse(input->block);
          finish(std::move(done));
        } catch (const std::exception &e) {
          finish(failedBlock(at, e));
        }
        continue;
      }
      {
        std::lock_guard lock(mutex_);
        called_.push_back(Called{std::move(*input), std::move(call), std::move(done)});
      }
      workToDo_.notify_one();
    }
  }

  void stopLocked(int64_t index) {
    if (index < stopAt_) stopAt_ = index;
  }

  void finish(Done done) {
    const bool stop = done.stop;
    bool writable;
    {
      std::lock_guard lock(mutex_);
      if (stop) stopLocked(done.index);
      // The writer waits for the next block in order alone: one finished
      // ahead of it would wake it for nothing.
      writable = done.index == finished_.next();
      finished_.put(done.index, std::move(done));
    }
    if (writable) blockDone_.notify_one();
    // Only a stop changes what the callers wait for; waking them all for
    // every block would only crowd the lock.
    if (stop) parsedOne_.notify_all();
  }

  // The calling thread: blocks out in input order, and the progress line.
  int write(const Source &source, std::ostream &out, std::ostream &err, PipelineStats &stats) {
    ProgressLine progress(err, options_.progress, source.size());
    int exitCode = kExitOk;
    std::string header = formatter_.header();
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    for (;;) {
      std::optional<Done> done;
      bool hungNext = false;
      {
        std::unique_lock lock(mutex_);
        auto allWritten = [&] { return cutDone_ && finished_.next() >= cutCount_; };
        blockDone_.wait_for(lock, std::chrono::milliseconds(200), [&] { return finished_.ready() || allWritten() || abort_; });
        // Not past the first hung call, even were its block to finish now.
        hungNext = options_.watchdog && finished_.next() >= options_.watchdog->firstHung();
        if (!hungNext) done = finished_.take();
        if (!done && !hungNext && allWritten()) break;
      }
      if (exhausted_.load()) {
        progress.clear();
        static constexpr char kMessage[] = "udfrun: error: out of memory (a limit on memory, ulimit -v?)\n";
        err.write(kMessage, sizeof kMessage - 1).flush();
        exitCode = kExitOutOfMemory;
        break;
      }
      // Every block before the first hung call is in the output.
      if (hungNext) {
        progress.clear();
        out.flush();
        options_.watchdog->endProcess();
      }
      if (int sig = options_.stopSignal ? options_.stopSignal() : 0; sig != 0) {
        exitCode = stopped(sig, out, err, progress);
        break;
      }
      if (!done) {
        progress.update(stats.rows, textBytes_.load(), source.bytesRead());
        continue;
      }
      if (!done->messages.empty()) {
        progress.clear();
        out.flush();
        err << done->messages;
        if (done->save) err << done->save();  // here alone: one file, of the block this names
        err << std::flush;
      }
      if (done->input) formatter_.block(*done->input, *done->call->result.get(), done->text);
      out.write(done->text.data(), static_cast<std::streamsize>(done->text.size()));
      if (!out) {
        exitCode = outputFailed(out, err, progress);
        break;
      }
      if (done->called) {
        ++stats.calls;
        stats.rows += done->rows;
        stats.inCalls += done->elapsed;
        stats.longestCall = std::max(stats.longestCall, done->elapsed);
      }
      if (done->stop) {
        exitCode = done->exitCode;
        break;
      }
      if (done->exitCode != kExitOk && exitCode == kExitOk) exitCode = done->exitCode;
      {
        std::lock_guard lock(mutex_);
        ++written_;
        if (!cutSizes_.empty()) {
          textInFlight_ -= cutSizes_.front();
          cutSizes_.pop_front();
        }
      }
      roomForMore_.notify_one();
      progress.update(stats.rows, textBytes_.load(), source.bytesRead());
    }
    progress.clear();
    if (!out) return exitCode;  // reported
    if (exitCode < 128) {
      std::string tail = formatter_.finish();
      out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
    }
    out.flush();
    if (!out) return outputFailed(out, err, progress);
    return exitCode;
  }

  // Nothing more can be written: the reader is gone or the device failed.
  static int outputFailed(std::ostream &out, std::ostream &err, ProgressLine &progress) {
    progress.clear();
    err << fmt::format("udfrun: error: cannot write the output: {}\n", outputFailure(out)) << std::flush;
    return kExitBadInput;
  }

  int stopped(int sig, std::ostream &out, std::ostream &err, ProgressLine &progress) {
    stoppedBySignal_ = true;
    progress.clear();
    out.flush();
    err << fmt::format("udfrun: stopped by signal {} ({}); the output ends after {} whole block{}\n", sig,
                       strsignal(sig), written_, written_ == 1 ? "" : "s")
        << std::flush;
    return 128 + sig;
  }

  const PipelineOptions &options_;
  udfhost::Caller &caller_;
  Formatter &formatter_;
  Splitter &splitter_;
  const std::vector<ArgumentColumn> &columns_;
  int workers_ = 1, callers_ = 1;
  int64_t inFlight_ = 4;

  std::mutex mutex_;
  // Waits: the splitter for room, workers for blocks to parse or format,
  // caller threads for the next parsed block, the writer for the next block.
  std::condition_variable roomForMore_, workToDo_, parsedOne_, blockDone_;
  std::deque<RawBlock> raw_;
  std::map<int64_t, InputBlock> parsed_;
  std::deque<Called> called_;
  Reorder<Done> finished_;
  bool cutDone_ = false;
  bool abort_ = false;  // the writer has finished: everyone stops
  int64_t cutCount_ = 0;
  int64_t written_ = 0;
  std::deque<size_t> cutSizes_;  // text bytes of each block cut and not yet written, in order
  size_t textInFlight_ = 0;
  double expansion_ = kFirstExpansion;  // the last parsed block's column bytes per text byte
  int64_t nextCall_ = 0;
  int64_t stopAt_ = INT64_MAX;  // the first block that ends the run
  std::atomic<uint64_t> textBytes_{0};
  std::atomic<bool> exhausted_{false};  // a thread failed where no stage could report it
  bool stoppedBySignal_ = false;        // the writer's own
};

}  // namespace

int threadsWithinAddressSpace() {
  rlimit space{};
  if (getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur == RLIM_INFINITY) return INT_MAX;
  rlimit stack{};
  int64_t stackBytes = getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY
                           ? static_cast<int64_t>(stack.rlim_cur)
                           : int64_t{8} << 20;
  // Each thread takes its stack and may bring an allocator arena; the rest
  // of udfrun (libraries, buffers, the workers' areas) about 320 MB.
  int64_t room = (static_cast<int64_t>(space.rlim_cur) - (int64_t{320} << 20)) / (stackBytes + (int64_t{8} << 20));
  return static_cast<int>(std::clamp<int64_t>(room, 1, INT_MAX));
}

int defaultCallThreads() {
  int threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, kMostDefaultCallThreads));
  // Each call at once holds a worker's two descriptors; udfrun keeps about
  // sixteen of its own (and a fresh worker's, to narrow a failure).
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    long room = (static_cast<long>(files.rlim_cur) - 16) / 2;
    threads = static_cast<int>(std::clamp<long>(room, 1, threads));
  }
  return std::clamp(threadsWithinAddressSpace() / 2, 1, threads);
}

Pipeline::Pipeline(const PipelineOptions &options, udfhost::Caller &caller, Formatter &formatter)
    : options_(options), caller_(caller), formatter_(formatter) {}

int Pipeline::run(Splitter &splitter, Source &source, const std::vector<ArgumentColumn> &columns,
                  std::ostream &out, std::ostream &err) {
  stats_ = {};
  Run run(options_, caller_, formatter_, splitter, columns);
  return run.execute(source, out, err, stats_);
}

}  // namespace udfrun
