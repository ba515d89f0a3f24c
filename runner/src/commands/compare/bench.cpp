#include "call/call_watchdog.h"
#include "call/in_process_guard.h"
#include "commands/compare/bench.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "commands/compare/block_rows.h"
#include "commands/fuzz.h"
#include "commands/compare/loaded_build.h"
#include "commands/compare/statistics.h"
#include "commands/setup.h"
#include "input/input_failure.h"
#include "input/splitter.h"
#include "call/call.h"
#include "udfhost/exit_status.h"
#include "values/json.h"

namespace udfrun {

namespace {

using Clock = std::chrono::steady_clock;

// A round lasts at least this long, so that rounds stay few enough for the
// bootstrap however short a call is.
constexpr auto kMinRound = std::chrono::milliseconds(2);
constexpr int kResamples = 2000;
// Blocks generated for --args.
constexpr int64_t kGeneratedRows = int64_t{1} << 15;

struct HeldBlock {
  InputBlock input;
  bool main = true;  // false: a shorter copy held only for the fit
};

// One call's figures: the function's own time, and the round trip as the
// caller sees it (in a worker: the hand-over of the block and of the result
// back included).
struct Sample {
  int32_t rows = 0;
  double ns = 0;
  double tripNs = 0;
  bool main = true;
};

// What one build's calls came to.
struct Figures {
  std::vector<Sample> samples;
  std::vector<double> rounds;  // per round: the median ns per row of its calls on main blocks
};

int loadBlocks(const BenchOptions &options, std::vector<ArgumentColumn> &columns, std::vector<HeldBlock> &blocks,
               std::ostream &err) {
  if (!options.generatedArguments.empty()) {
    columns = options.generatedArguments;
    int count = static_cast<int>(std::clamp<int64_t>(kGeneratedRows / options.blockRows, 1, 8));
    try {
      std::vector<udfhost::Block> generated = generateBlocks(columns, options.seed, options.blockRows, count);
      for (size_t i = 0; i < generated.size(); ++i) {
        HeldBlock held;
        held.input.index = static_cast<int64_t>(i);
        held.input.firstRow = static_cast<int64_t>(i) * options.blockRows;
        held.input.block = std::move(generated[i]);
        blocks.push_back(std::move(held));
      }
    } catch (const std::bad_alloc &) {
      err << "udfrun: error: out of memory generating blocks\n";
      return kExitOutOfMemory;
    }
    return kExitOk;
  }
  OpenedInput opened;
  if (int status = openInput(options.inputPath, options.blockRows, false, opened, err); status != kExitOk) {
    return status;
  }
  const std::string &inputName = opened.name;
  columns = opened.columns;
  try {
    while (std::optional<RawBlock> raw = opened.splitter->next()) {
      HeldBlock held;
      held.input = parseBlock(*raw, columns);
      blocks.push_back(std::move(held));
    }
  } catch (const InputError &e) {
    return reportInputFailure(err, inputName, e);
  } catch (const SourceError &e) {
    return reportInputFailure(err, inputName, e);
  } catch (const std::bad_alloc &) {
    err << fmt::format("udfrun: error: {}: out of memory holding the input's blocks\n", inputName);
    return kExitOutOfMemory;
  }
  return kExitOk;
}

// Blocks of other sizes for the fit when the input gives only one: the
// first largest block's first half and eighth.
void addFitBlocks(std::vector<HeldBlock> &blocks) {
  std::set<int32_t> sizes;
  const HeldBlock *largest = nullptr;
  for (const HeldBlock &b : blocks) {
    if (b.input.rows() > 0) sizes.insert(b.input.rows());
    if (!largest || b.input.rows() > largest->input.rows()) largest = &b;
  }
  if (sizes.size() >= 2 || !largest || largest->input.rows() < 8) return;
  int32_t rows = largest->input.rows();
  std::vector<HeldBlock> extra;
  for (int32_t part : {rows / 2, rows / 8}) {
    std::vector<int32_t> picked(static_cast<size_t>(part));
    for (int32_t r = 0; r < part; ++r) picked[static_cast<size_t>(r)] = r;
    HeldBlock held;
    held.input = selectRows(largest->input, picked);
    held.main = false;
    extra.push_back(std::move(held));
  }
  for (HeldBlock &b : extra) blocks.push_back(std::move(b));
}

std::string nanos(double ns) {
  if (!std::isfinite(ns)) return "-";
  double size = std::fabs(ns);
  if (size >= 1e6) return fmt::format("{:.2f} ms", ns / 1e6);
  if (size >= 1e4) return fmt::format("{:.1f} us", ns / 1e3);
  if (size >= 1e3) return fmt::format("{:.2f} us", ns / 1e3);
  return fmt::format("{:.0f} ns", ns);
}

std::string figure(double x) {
  if (!std::isfinite(x)) return "-";
  double size = std::fabs(x);
  if (size >= 100) return fmt::format("{:.0f}", x);
  if (size >= 10) return fmt::format("{:.1f}", x);
  return fmt::format("{:.2f}", x);
}

std::string ratioText(double q) {
  if (!std::isfinite(q)) return "-";
  return q >= 10 ? fmt::format("{:.1f}", q) : fmt::format("{:.3f}", q);
}

// The figures of one build, ready to print.
struct Summary {
  std::string name;
  Spread perRow, perCall, roundTrip;
  int64_t calls = 0, rows = 0;
  std::optional<LinearFit> fit;
  std::vector<int32_t> fitSizes;
  std::string noFit;  // why there is no fit
  int32_t typicalRows = 0;
};

Summary summarize(const std::string &name, const Figures &f) {
  Summary s;
  s.name = name;
  std::vector<double> perRow, perCall, trips;
  std::map<int32_t, std::vector<double>> bySize;
  for (const Sample &x : f.samples) {
    if (x.rows > 0) bySize[x.rows].push_back(x.ns);
    if (!x.main) continue;
    ++s.calls;
    s.rows += x.rows;
    perCall.push_back(x.ns);
    trips.push_back(x.tripNs);
    if (x.rows > 0) perRow.push_back(x.ns / x.rows);
  }
  s.perRow = spreadOf(std::move(perRow));
  s.perCall = spreadOf(std::move(perCall));
  s.roundTrip = spreadOf(std::move(trips));
  s.typicalRows = s.calls ? static_cast<int32_t>(std::llround(static_cast<double>(s.rows) / s.calls)) : 0;
  std::vector<double> xs, ys;
  for (auto &[rows, times] : bySize) {
    s.fitSizes.push_back(rows);
    xs.push_back(rows);
    ys.push_back(quantile(times, 0.5));
  }
  s.fit = fitLine(xs, ys);
  if (!s.fit) {
    s.noFit = bySize.empty() ? "no block has rows"
                             : fmt::format("every block has {} row{}, and a block that short gives no shorter copies",
                                           bySize.begin()->first, bySize.begin()->first == 1 ? "" : "s");
  }
  return s;
}

std::string describeLine(const Summary &s) {
  return fmt::format("{} ns/row (p10 {}, p90 {}), {} call{} of {} row{}", figure(s.perRow.median),
                     figure(s.perRow.p10), figure(s.perRow.p90), s.calls, s.calls == 1 ? "" : "s", s.typicalRows,
                     s.typicalRows == 1 ? "" : "s");
}

// A build's detail lines, each headed `label` (the function's name alone, or
// "baseline" and "new" against a baseline, whose functions may share it).
void writeText(const Summary &s, const std::string &label, bool isolated, std::ostream &out) {
  out << fmt::format("  {}: {} a call (p10 {}, p90 {}); {} ns a row (p10 {}, p90 {}); {} calls, {} rows\n", label,
                     nanos(s.perCall.median), nanos(s.perCall.p10), nanos(s.perCall.p90), figure(s.perRow.median),
                     figure(s.perRow.p10), figure(s.perRow.p90), s.calls, s.rows);
  out << fmt::format("  {}: round trip {} a call (p10 {}, p90 {}), as udfrun waits for it{}\n", label,
                     nanos(s.roundTrip.median), nanos(s.roundTrip.p10), nanos(s.roundTrip.p90),
                     isolated ? ": the block handed to the worker and the result back included" : "");
  if (!s.fit) {
    out << fmt::format("  {}: no fixed cost per call fitted: {}\n", label, s.noFit);
    return;
  }
  std::string sizes;
  for (int32_t n : s.fitSizes) sizes += (sizes.empty() ? "" : ", ") + std::to_string(n);
  double call = s.fit->fixed + s.fit->perRow * s.typicalRows;
  std::string share = s.fit->fixed > 0 && call > 0
                          ? fmt::format("{:.1f}% of a call of {} rows", 100 * s.fit->fixed / call, s.typicalRows)
                          : "none measurable";
  out << fmt::format("  {}: time = {} + {} ns x rows (fit over blocks of {} rows, r2 {:.3f}): fixed cost {}\n",
                     label, nanos(s.fit->fixed), figure(s.fit->perRow), sizes, s.fit->r2, share);
}

void addSpread(JsonDocument &doc, std::string_view key, const Spread &s) {
  doc.beginObject(key).add("median", s.median).add("p10", s.p10).add("p90", s.p90).end();
}

// A build's figures, as members of the object being written.
void addSummary(JsonDocument &doc, const Summary &s, const BenchBuild &build) {
  doc.add("function", s.name).add("plugin", build.pluginPath).add("calls", s.calls).add("rows", s.rows);
  doc.add("rows_per_call", s.typicalRows);
  addSpread(doc, "ns_per_row", s.perRow);
  addSpread(doc, "ns_per_call", s.perCall);
  addSpread(doc, "round_trip_ns", s.roundTrip);
  if (s.fit) {
    doc.beginObject("fit").add("fixed_ns", s.fit->fixed).add("ns_per_row", s.fit->perRow).add("r2", s.fit->r2);
    doc.beginArray("sizes");
    for (int32_t n : s.fitSizes) doc.add({}, n);
    doc.end().end();
  } else {
    doc.addNull("fit").add("no_fit", s.noFit);
  }
}

// The builds bench calls, the baseline first and the build measured last,
// each with what calls it: in process, a guard whose watchdog ends udfrun,
// naming the call, when one hangs (call_watchdog.h).
class BenchSides {
 public:
  int open(const BenchOptions &options, std::ostream &err) {
    if (options.baseline) {
      if (int status = add(options, *options.baseline, "baseline", err); status != kExitOk) return status;
    }
    if (int status = add(options, options.build, options.baseline ? "new build" : "build", err); status != kExitOk) {
      return status;
    }
    if (!options.isolate) {
      for (auto &side : sides_) {
        watchdogs_.push_back(std::make_unique<CallWatchdog>(
            side->name(), options.timeout, "inside udfrun (bench calls in process; --isolate calls in a worker)",
            false));
        guards_.push_back(std::make_unique<InProcessGuard>(side->session().caller(), -1, -1, watchdogs_.back().get()));
      }
    }
    return kExitOk;
  }

  size_t size() const { return sides_.size(); }
  LoadedBuild &operator[](size_t side) { return *sides_[side]; }
  LoadedBuild &front() { return *sides_.front(); }
  LoadedBuild &back() { return *sides_.back(); }

  // One call of `side` on `input`, judged (outside its time): a build that
  // fails, or breaks the scalar contract, is not timed further. The
  // function's own time in `ns` (in a worker, without the hand-over) and the
  // call's whole time as the caller waits for it in `tripNs`, or the exit
  // status of the call, said on `err`.
  int call(size_t side, InputBlock &input, const TypeSpec &resultType, double &ns, double &tripNs,
           std::ostream &err) {
    udfhost::Caller &caller = guards_.empty() ? sides_[side]->session().caller() : *guards_[side];
    Clock::duration trip{};
    CallRecord record = callBlock(caller, input, resultType, rules_, &trip);
    if (!record.verdict.succeeded()) {
      err << sides_[side]->failure(input, record.verdict) << '\n';
      return udfhost::exitStatusFor(record.verdict);
    }
    const udfhost::CallOutcome &outcome = record.verdict.outcome;
    auto took = outcome.inCall > Clock::duration::zero() ? outcome.inCall : outcome.elapsed;
    ns = std::chrono::duration<double, std::nano>(took).count();
    tripNs = std::chrono::duration<double, std::nano>(trip).count();
    return kExitOk;
  }

 private:
  int add(const BenchOptions &options, const BenchBuild &build, const char *role, std::ostream &err) {
    udfhost::SessionPlan plan;
    plan.pluginPath = build.pluginPath;
    plan.functionName = build.functionName;
    plan.isolation = options.isolate ? udfhost::Isolation::kWorkers : udfhost::Isolation::kInProcess;
    plan.timeout = options.timeout;
    auto side = std::make_unique<LoadedBuild>(plan, role);
    if (int status = side->open(err); status != kExitOk) return status;
    sides_.push_back(std::move(side));
    return kExitOk;
  }

  const udfhost::JudgeRules rules_{udfhost::Contract::kScalar, udfhost::Nulls::kAny, udfhost::Widths::kUnchecked};
  // Destroyed in the reverse order: the guards, their watchdogs, the builds.
  std::vector<std::unique_ptr<LoadedBuild>> sides_;
  std::vector<std::unique_ptr<CallWatchdog>> watchdogs_;
  std::vector<std::unique_ptr<InProcessGuard>> guards_;
};

// What the timed rounds came to.
struct Measured {
  std::vector<Figures> figures;  // one a build, in the order of BenchSides
  int64_t rounds = 0;
  double seconds = 0;
};

// Every block once by each build before the clock starts; then rounds, each
// of as many passes over the blocks as last kMinRound, until the time is up.
int measure(BenchSides &sides, std::vector<HeldBlock> &blocks, const BenchOptions &options, Measured &measured,
            std::ostream &err) {
  Clock::time_point warmStart = Clock::now();
  for (HeldBlock &b : blocks) {
    for (size_t s = 0; s < sides.size(); ++s) {
      double ns = 0, tripNs = 0;
      if (int status = sides.call(s, b.input, options.resultType, ns, tripNs, err); status != kExitOk) return status;
    }
  }
  Clock::duration pass = Clock::now() - warmStart;
  int64_t passes = pass <= Clock::duration::zero() ? 1 : std::max<int64_t>(1, (kMinRound + pass - Clock::duration(1)) / pass);

  std::vector<Figures> &figures = measured.figures;
  figures.assign(sides.size(), Figures{});
  Clock::time_point start = Clock::now();
  auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
  int64_t round = 0;
  std::vector<std::vector<double>> roundPerRow(sides.size());
  do {
    for (auto &r : roundPerRow) r.clear();
    for (int64_t p = 0; p < passes; ++p) {
      for (size_t b = 0; b < blocks.size(); ++b) {
        // Alternating which build goes first cancels an advantage of going
        // first or second (a warm cache, a clock that has just ramped up).
        bool reverse = (round + p + static_cast<int64_t>(b)) % 2 == 1;
        for (size_t k = 0; k < sides.size(); ++k) {
          size_t s = reverse ? sides.size() - 1 - k : k;
          double ns = 0, tripNs = 0;
          if (int status = sides.call(s, blocks[b].input, options.resultType, ns, tripNs, err); status != kExitOk) {
            return status;
          }
          int32_t rows = blocks[b].input.rows();
          figures[s].samples.push_back({rows, ns, tripNs, blocks[b].main});
          if (blocks[b].main && rows > 0) roundPerRow[s].push_back(ns / rows);
        }
      }
    }
    for (size_t s = 0; s < sides.size(); ++s) figures[s].rounds.push_back(quantile(roundPerRow[s], 0.5));
    ++round;
  } while (Clock::now() < deadline);
  measured.rounds = round;
  measured.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return kExitOk;
}

// The figures, as text or as JSON, and with a baseline the ratio of the
// medians; kExitTestFailed when it is past --fail-if-slower.
int report(const BenchOptions &options, BenchSides &sides, const Measured &measured,
           const std::vector<HeldBlock> &blocks, size_t mainBlocks, int64_t inputRows, std::ostream &out,
           std::ostream &err) {
  const int64_t round = measured.rounds;
  const double seconds = measured.seconds;
  const std::vector<Figures> &figures = measured.figures;
  std::vector<Summary> summaries;
  for (size_t s = 0; s < sides.size(); ++s) summaries.push_back(summarize(sides[s].name(), figures[s]));
  const Summary &mine = summaries.back();
  std::optional<RatioInterval> ratio;
  size_t blockLength = options.bootstrapBlock ? static_cast<size_t>(options.bootstrapBlock)
                                             : defaultBlockLength(static_cast<size_t>(round));
  if (sides.size() == 2) {
    ratio = bootstrapRatioOfMedians(figures[1].rounds, figures[0].rounds, kResamples, 1, blockLength);
  }
  bool slower = ratio && options.failIfSlower && ratio->low > *options.failIfSlower;

  // Names in the ratio line: the functions', or the files' when they agree.
  std::string newLabel = sides.back().name(), oldLabel = sides.front().name();
  if (newLabel == oldLabel) newLabel = sides.back().path(), oldLabel = sides.front().path();

  std::vector<int32_t> sizes;
  for (size_t b = 0; b < mainBlocks; ++b) sizes.push_back(blocks[b].input.rows());
  if (options.json) {
    JsonDocument doc;
    doc.beginObject();
    addSummary(doc, mine, options.build);
    doc.add("isolated", options.isolate).add("seconds", seconds).add("rounds", static_cast<int64_t>(round));
    doc.beginArray("blocks");
    for (int32_t n : sizes) doc.add({}, n);
    doc.end();
    if (ratio) {
      doc.beginObject("baseline");
      addSummary(doc, summaries.front(), *options.baseline);
      doc.end();
      doc.beginObject("ratio").add("value", ratio->ratio).add("ci95_low", ratio->low).add("ci95_high", ratio->high);
      doc.add("method", fmt::format("moving-block percentile bootstrap over {} rounds in blocks of {}, {} resamples",
                                    round, std::min<size_t>(blockLength, static_cast<size_t>(round)), kResamples));
      doc.end();
      if (options.failIfSlower) doc.add("fail_if_slower", *options.failIfSlower).add("slower", slower);
    }
    doc.end();
    out << doc.text();
  } else {
    std::string held = mainBlocks == 1 ? fmt::format("1 block of {} rows", sizes.front())
                                       : fmt::format("{} blocks, {} rows", mainBlocks, inputRows);
    out << fmt::format("udfrun bench: {}{}, {}, on {} held in memory; {} rounds in {:.1f} s\n", mine.name,
                       ratio ? " against " + summaries.front().name : std::string(),
                       options.isolate ? "in a worker process" : "in process", held, round, seconds);
    if (ratio) {
      const char *labels[] = {"baseline", "new"};
      for (size_t s = 0; s < summaries.size(); ++s) {
        out << fmt::format("  {}: {}, function {}\n", labels[s], sides[s].path(), summaries[s].name);
        writeText(summaries[s], labels[s], options.isolate, out);
      }
    } else {
      writeText(mine, mine.name, options.isolate, out);
    }
    out << fmt::format("udfrun bench: {}: {}\n", mine.name, describeLine(mine));
    if (ratio) {
      out << fmt::format("udfrun bench: {} is {}x {} (95% CI {}\u2013{})\n", newLabel, ratioText(ratio->ratio),
                         oldLabel, ratioText(ratio->low), ratioText(ratio->high));
    }
  }
  if (slower) {
    err << fmt::format("udfrun: bench: {} is slower than {}x {}: the interval's lower bound is {}\n", newLabel,
                       ratioText(*options.failIfSlower), oldLabel, ratioText(ratio->low));
    return kExitTestFailed;
  }
  return kExitOk;
}

}  // namespace

// The command; memory running out anywhere in it is caught by bench().
static int benchIn(const BenchOptions &options, std::ostream &out, std::ostream &err) {
  std::vector<ArgumentColumn> columns;
  std::vector<HeldBlock> blocks;
  if (int status = loadBlocks(options, columns, blocks, err); status != kExitOk) return status;
  int64_t inputRows = 0;
  for (const HeldBlock &b : blocks) inputRows += b.input.rows();
  if (inputRows == 0) {
    err << fmt::format("udfrun: error: {}: no rows to call the function on\n",
                       inputDisplayName(options.inputPath));
    return kExitBadInput;
  }
  size_t mainBlocks = blocks.size();
  try {
    addFitBlocks(blocks);
  } catch (const std::bad_alloc &) {
    err << "udfrun: error: out of memory copying blocks for the fit\n";
    return kExitOutOfMemory;
  }

  BenchSides sides;
  if (int status = sides.open(options, err); status != kExitOk) return status;
  Measured measured;
  if (int status = measure(sides, blocks, options, measured, err); status != kExitOk) return status;
  for (size_t s = 0; s < sides.size(); ++s) {
    if (int status = sides[s].finish(err); status != kExitOk) return status;
  }
  return report(options, sides, measured, blocks, mainBlocks, inputRows, out, err);
}

int bench(const BenchOptions &options, std::ostream &out, std::ostream &err) {
  return withExceptionsReported(err, [&] { return benchIn(options, out, err); });
}

}  // namespace udfrun
