#include "commands/diff.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "commands/diff_output.h"
#include "commands/loaded_build.h"
#include "commands/result_compare.h"
#include "input/parse.h"
#include "input/splitter.h"
#include "pipeline/pipeline.h"
#include "session/isolation.h"

namespace udfrun {

namespace {

// Which failure the exit status tells when both sides or several blocks
// fail: a worker that ended, then a broken contract, then a failed call.
int severity(int status) {
  switch (status) {
    case kExitCrashed: return 3;
    case kExitCheckFailed: return 2;
    case kExitPluginFailed: return 1;
    default: return 0;
  }
}

struct SideTally {
  int64_t failedCalls = 0;
  bool narrowed = false;  // only the first ended worker is narrowed: it costs calls
};

std::string plural(int64_t n, const char *word) { return fmt::format("{} {}{}", n, word, n == 1 ? "" : "s"); }

}  // namespace

int diff(const DiffOptions &options, std::ostream &out, std::ostream &err) {
  std::string inputName = options.inputPath == "-" ? "<stdin>" : options.inputPath;
  std::unique_ptr<Source> source;
  try {
    source = openSource(options.inputPath);
  } catch (const SourceError &e) {
    err << fmt::format("udfrun: error: {}: {}\n", inputName, e.what());
    return kExitBadInput;
  }
  Splitter splitter(*source, options.blockRows);
  std::vector<ArgumentColumn> columns;
  try {
    columns = parseHeader(splitter.header(), options.blockRows);
  } catch (const InputError &e) {
    err << "udfrun: error: " << formatInputError(inputName, e) << '\n';
    return kExitBadInput;
  } catch (const SourceError &e) {
    err << fmt::format("udfrun: error: {}: {}\n", inputName, e.what());
    return kExitBadInput;
  }

  LoadedBuild builds[2] = {
      {options.oldPath, options.functionName, "old build"},
      {options.newPath, options.newFunctionName.empty() ? options.functionName : options.newFunctionName,
       "new build"}};
  for (LoadedBuild &build : builds) {
    if (int status = build.open(options.isolate, options.timeout, err); status != kExitOk) return status;
  }

  DiffFormatter formatter(options.format, columns, options.resultType);
  out << formatter.header();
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
      err << "udfrun: error: " << formatInputError(inputName, e) << '\n';
      failure = kExitBadInput;
      break;
    } catch (const SourceError &e) {
      err << fmt::format("udfrun: error: {}: {}\n", inputName, e.what());
      failure = kExitBadInput;
      break;
    }
    rows += input->rows();
    std::optional<CallRecord> calls[2];
    bool compared = true;
    for (int side = 0; side < 2; ++side) {
      calls[side].emplace(builds[side].call(*input, options.resultType));
      std::optional<LoadedBuild::Failure> failed = builds[side].judge(*input, *calls[side], options.strictNulls);
      if (!failed) continue;
      compared = false;
      ++tally[side].failedCalls;
      err << failed->message << '\n';
      if (severity(failed->status) > severity(failure)) failure = failed->status;
      udfhost::WorkerCaller *worker = builds[side].worker();
      if (worker && !calls[side]->outcome.returned() && !tally[side].narrowed) {
        tally[side].narrowed = true;
        err << explainEnding(*worker, *input, columns, options.resultType, builds[side].name(), "",
                             worker->options().checks, "");
      }
    }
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
  if (failure != kExitOk) return failure;
  return differ ? kExitTestFailed : kExitOk;
}

}  // namespace udfrun
