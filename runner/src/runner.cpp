#include "udfrun/runner.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "udfhost/checker.h"
#include "udfhost/column.h"
#include "udfhost/plugin.h"
#include "udfhost/status.h"
#include "udfrun/input.h"

namespace udfrun {

namespace {

using Clock = std::chrono::steady_clock;

// One block's call: its input, its own result column and what came back.
struct Call {
  InputBlock input;
  udfhost::Column result;
  udfhost::ResultBefore before;
  int32_t status = 0;
  Clock::duration elapsed{};

  Call(InputBlock in, const TypeSpec &type) : input(std::move(in)), result(type.code, type.bytes) {
    before.hasNull = result->hasNull;
  }
};

void callPlugin(const udfhost::Plugin &plugin, Call &call) {
  Clock::time_point start = Clock::now();
  call.status = plugin.call(call.input.block.get(), call.result.get());
  call.elapsed = Clock::now() - start;
}

std::string blockPlace(const InputBlock &input) {
  return fmt::format("block {} (lines {}-{})", input.index + 1, input.lines.front(), input.lines.back());
}

std::string rowPlace(const InputBlock &input, int32_t row) {
  if (row < 0) return blockPlace(input);
  std::string line = row < input.rows() ? fmt::format(", line {}", input.lines[row]) : "";
  return fmt::format("block {}, row {}{}", input.index + 1, input.firstRow + row + 1, line);
}

}  // namespace

int run(const RunOptions &options, const std::string &input, std::ostream &out, std::ostream &err) {
  std::string functionName =
      options.functionName.empty() ? udfhost::functionNameFromPath(options.pluginPath) : options.functionName;

  std::optional<InputReader> reader;
  try {
    reader.emplace(input, options.blockRows);
  } catch (const InputError &e) {
    err << "udfrun: error: " << formatInputError(options.inputName, input, e) << '\n';
    return kExitBadInput;
  }

  std::optional<udfhost::Plugin> plugin;
  try {
    plugin.emplace(options.pluginPath, functionName);
  } catch (const udfhost::PluginError &e) {
    err << "udfrun: error: " << e.what() << '\n';
    return kExitLoadFailed;
  }
  if (int32_t code = plugin->init(); code != TSDB_CODE_SUCCESS) {
    err << fmt::format("udfrun: error: {}_init returned {}\n", functionName, udfhost::statusName(code));
    return kExitPluginFailed;
  }

  std::unique_ptr<ResultWriter> writer =
      makeResultWriter(options.format, out, reader->columns(), functionName, options.resultType);
  int exitCode = kExitOk;
  int64_t calls = 0, rows = 0;
  Clock::duration callTime{};
  int threads = options.threads < 1 ? 1 : options.threads;

  bool more = true;
  while (more && exitCode != kExitPluginFailed && exitCode != kExitBadInput) {
    // Read up to one block per thread, then run them at once.
    std::vector<Call> batch;
    batch.reserve(threads);
    try {
      while (static_cast<int>(batch.size()) < threads) {
        std::optional<InputBlock> block = reader->nextBlock(options.blockRows);
        if (!block) {
          more = false;
          break;
        }
        batch.emplace_back(std::move(*block), options.resultType);
      }
    } catch (const InputError &e) {
      err << "udfrun: error: " << formatInputError(options.inputName, input, e) << '\n';
      exitCode = kExitBadInput;  // the blocks read before the bad one still run
      more = false;
    }

    if (batch.size() == 1) {
      callPlugin(*plugin, batch[0]);
    } else {
      std::vector<std::thread> workers;
      for (Call &call : batch) workers.emplace_back([&plugin, &call] { callPlugin(*plugin, call); });
      for (std::thread &w : workers) w.join();
    }

    for (Call &call : batch) {
      ++calls;
      rows += call.input.rows();
      callTime += call.elapsed;
      if (call.status != TSDB_CODE_SUCCESS) {
        err << fmt::format("udfrun: error: {}: {} returned {}; its results are not shown\n",
                           blockPlace(call.input), functionName, udfhost::statusName(call.status));
        exitCode = kExitPluginFailed;
        break;
      }
      std::vector<udfhost::Violation> violations =
          options.check ? udfhost::checkScalarResult(*call.input.block.get(), *call.result.get(), call.before)
                        : udfhost::checkColumnStructure(*call.result.get());
      bool malformed = false;
      for (const udfhost::Violation &v : violations) {
        malformed |= v.kind == udfhost::Violation::Kind::kStructure;
        err << fmt::format("udfrun: check: {}: {}\n", rowPlace(call.input, v.row), v.message);
      }
      if (malformed) {
        err << fmt::format("udfrun: error: {}: the result column is malformed; its results are not shown\n",
                           blockPlace(call.input));
        exitCode = kExitPluginFailed;
        break;
      }
      if (!violations.empty() && exitCode == kExitOk) exitCode = kExitCheckFailed;
      writer->block(call.input, *call.result.get());
    }
  }

  writer->finish();
  if (int32_t code = plugin->destroy(); code != TSDB_CODE_SUCCESS && exitCode == kExitOk) {
    err << fmt::format("udfrun: error: {}_destroy returned {}\n", functionName, udfhost::statusName(code));
    exitCode = kExitPluginFailed;
  }
  if (options.summary) {
    double seconds = std::chrono::duration<double>(callTime).count();
    err << fmt::format("udfrun: {} calls, {} rows, {:.3f} ms per call, {:.0f} rows/s\n", calls, rows,
                       calls ? seconds * 1000 / calls : 0.0, seconds > 0 ? rows / seconds : 0.0);
  }
  if (options.check && exitCode == kExitCheckFailed) {
    err << "udfrun: check failed\n";
  }
  return exitCode;
}

}  // namespace udfrun
