#include "state_replay.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <span>

#include "block_bytes.h"
#include "call/reproducer.h"
#include "call/rerun.h"
#include "call_history.h"
#include "printed_command.h"
#include "reproducer_csv.h"
#include "udfhost/exit_status.h"

namespace udffuzz {

namespace {

// Past this many rows udfrun's replay is not tried: its --check makes
// several calls a block in a worker, far slower than the engine.
constexpr int64_t kMostReplayRows = 200000;

std::span<const uint8_t> bytesOf(const std::string &input) {
  return std::span(reinterpret_cast<const uint8_t *>(input.data()), input.size());
}

size_t doubled(size_t k, size_t all) { return std::min(all, k * 2); }

struct ExactReplay {
  size_t calls = 0;  // the last this many inputs; 0: none fails
  int status = 0;
  std::string command, said;
};

// The shortest replay of the history's last inputs, by doubling, that fails.
ExactReplay shortestReplay(const std::string &program, const std::string &path,
                           const std::vector<std::string> &inputs) {
  ExactReplay replay;
  replay.command = udfrun::shellQuote(program) + " " + udfrun::shellQuote("--replay=" + path);
  for (size_t k = 1;; k = doubled(k, inputs.size())) {
    if (!writeCalls(path, std::span(inputs).last(k))) return {};
    std::string said;
    int status = runAsPrinted(replay.command, said);
    // 2 is the driver's own error (a file it cannot read), not the finding.
    if (status != 0 && status != 2) {
      replay.calls = k;
      replay.status = status;
      replay.said = std::move(said);
      return replay;
    }
    if (k == inputs.size()) break;
  }
  ::unlink(path.c_str());
  return {};
}

// udfrun's replay of the last `calls` inputs' rows: the finding's block
// last, as it was, the rows before it cut in blocks of its size (the oldest
// rows that do not fill one left out). Nothing when they are too many.
std::optional<std::string> replayRows(const Setup &setup, std::span<const std::string> inputs, int32_t blockRows,
                                      int64_t &rows) {
  std::vector<DecodedBlock> blocks;
  int64_t total = 0;
  for (const std::string &input : inputs) {
    blocks.push_back(decodeBlock(bytesOf(input), setup.arguments, setup.maxRows));
    total += blocks.back().block.rows();
    if (total > kMostReplayRows) return std::nullopt;
  }
  int64_t skip = (total - blockRows) % blockRows;
  std::string csv = udfrun::reproducerHeader(setup.arguments);
  for (DecodedBlock &b : blocks) {
    int32_t n = b.block.rows();
    int32_t from = static_cast<int32_t>(std::min<int64_t>(skip, n));
    skip -= from;
    if (n > from) csv += reproducerRecords(*b.block.get(), from, n - from, setup.arguments);
  }
  rows = total - (total - blockRows) % blockRows;
  return csv;
}

// The status udfrun exits with for the finding the replay showed, from
// what the replay said of its last call (replay.cpp); nothing for a report
// of the sanitizers, which the plain plug-in may not show at all.
std::optional<int> expectedStatus(const std::string &said) {
  static constexpr std::string_view kFinding = "is a finding udfrun exits ";
  if (size_t at = said.find(kFinding); at != std::string::npos) {
    return std::atoi(said.c_str() + at + kFinding.size());
  }
  if (said.find("ended the process with signal") != std::string::npos ||
      said.find("did not return within the time limit") != std::string::npos) {
    return udfhost::kExitCrashed;
  }
  return std::nullopt;
}

// The finding's calls made again by udfrun: their rows, in blocks of the
// finding's rows and then of one, the last `exact.calls` calls first and
// more after; the status of the first run that fails as the finding did,
// or the fuzz executable's replay's when none does.
int replayInUdfrun(const Setup &setup, const std::vector<std::string> &inputs, const ExactReplay &exact,
                   std::ostream &out) {
  const std::string &name = setup.functionName;
  DecodedBlock finding = decodeBlock(bytesOf(inputs.back()), setup.arguments, setup.maxRows);
  int32_t blockRows = finding.block.rows();
  if (blockRows == 0 || setup.pluginPath.empty()) {
    out << fmt::format("udfrun: coverage: {}; the replay above is the reproducer\n",
                       blockRows == 0 ? "udfrun's input cannot hold a block of no rows"
                                      : "no --plugin given, so no udfrun command is made");
    return exact.status;
  }
  // Blocks of the finding's rows keep its block as it was; blocks of one
  // row make the most calls the rows can.
  std::vector<int32_t> sizes = {blockRows};
  if (blockRows > 1) sizes.push_back(1);
  // udfrun's run must fail as the finding did, not for a reason of its own
  // (a result that differs from a call alone, under --check).
  std::optional<int> expected = expectedStatus(exact.said);
  bool tooMany = false;
  for (size_t k = exact.calls; !tooMany; k = doubled(k, inputs.size())) {
    for (int32_t size : sizes) {
      int64_t rows = 0;
      std::optional<std::string> csv = replayRows(setup, std::span(inputs).last(k), size, rows);
      if (!csv) {
        tooMany = true;  // and so for more calls
        break;
      }
      udfrun::RerunCall rerun{setup.pluginPath, name, setup.resultType.name, size, true, setup.strictNulls, 0,
                              setup.timeout, "", setup.udfrunPath};
      rerun.serial = true;
      udfrun::SavedReproducer saved =
          udfrun::saveReproducer(*csv, static_cast<int32_t>(rows), {setup.findingPath, {true, ""}}, rerun,
                                 {"udfrun: coverage:", "udfrun: coverage: error:", false});
      if (!saved.written) {
        out << saved.announced;
        return exact.status;
      }
      std::string said;
      int status = runAsPrinted(saved.command, said);
      if (expected ? status == *expected : status > 0) {
        out << fmt::format("udfrun: coverage: udfrun replays the rows of the last {} calls in order, with --serial "
                           "in blocks of {} row{}:\n", k, size, size == 1 ? "" : "s");
        out << saved.announced;
        sayHowItRan(status, said, out);
        return status;
      }
      ::unlink(saved.path.c_str());
    }
    if (k == inputs.size()) break;
  }
  out << fmt::format("udfrun: coverage: udfrun's replay of those calls' rows (--serial, in blocks of the "
                     "finding's rows or of one, up to {} rows) does not fail {}: it cannot make the calls as the "
                     "engine made them (blocks of other sizes, no empty ones, its own pre-sized and failing-realloc "
                     "calls); the replay above is the reproducer\n",
                     kMostReplayRows, expected ? fmt::format("as the finding does (exit status {})", *expected)
                                               : std::string("at all"));
  return exact.status;
}

}  // namespace

ReplayOutcome explainByReplay(const Setup &setup, const std::string &input, const History &history,
                              std::ostream &out) {
  ReplayOutcome outcome;
  if (setup.engineArguments.empty()) return outcome;
  // Without a history that ends in the finding's input, only that input.
  std::vector<std::string> inputs = history.inputs;
  int64_t dropped = history.dropped;
  if (inputs.empty() || inputs.back() != input) {
    inputs = {input};
    dropped = 0;
  }
  const std::string &name = setup.functionName;
  std::string since = dropped > 0 ? fmt::format("the {} calls kept of the {} since {}_init", inputs.size(),
                                                static_cast<int64_t>(inputs.size()) + dropped, name)
                                  : fmt::format("the {} calls since {}_init", inputs.size(), name);
  std::string callsPath = setup.findingPath + ".calls";
  ExactReplay exact = shortestReplay(setup.engineArguments[0], callsPath, inputs);
  outcome.replayed = true;
  if (exact.calls == 1) {
    ::unlink(callsPath.c_str());
    outcome.aloneFails = true;  // the block alone fails in this build
    return outcome;
  }
  if (exact.calls == 0) {
    if (inputs.size() > 1) {
      out << fmt::format("udfrun: coverage: {}, made again in order by the fuzz executable, do not fail again "
                         "either\n", since);
    }
    return outcome;
  }
  out << fmt::format("udfrun: coverage: the block fails only after the calls before it, so the function keeps "
                     "state between calls: alone it does not fail again, and the last {} of {}, made again in "
                     "order, do\n", exact.calls, since);
  out << fmt::format("udfrun: coverage: calls: {} (the last {}, the finding's last)\n", callsPath, exact.calls);
  out << fmt::format("udfrun: coverage: to replay them in the fuzz executable: {}\n", exact.command);
  sayHowItRan(exact.status, exact.said, out);

  outcome.status = replayInUdfrun(setup, inputs, exact, out);
  return outcome;
}

}  // namespace udffuzz
