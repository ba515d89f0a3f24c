#include "explain.h"

#include <fmt/format.h>

#include <cstdlib>
#include <string_view>
#include <optional>

#include "block_bytes.h"
#include "printed_command.h"
#include "reproducer_csv.h"
#include "call/reproducer.h"
#include "udfhost/checking_caller.h"
#include "udfhost/narrow.h"
#include "call/rerun.h"
#include "udfhost/session.h"

namespace udffuzz {

namespace {

// The finding narrowed in udfrun's workers: as the engine called it, and
// else with the realloc() call failing that the engine's side failed (by
// the clean call's count), which then stays in `checks`.
std::optional<udfhost::Narrowed> narrowInWorkers(udfhost::Session &session, const SUdfDataBlock &block,
                                                 const Setup &setup, int64_t failRealloc,
                                                 const udfhost::JudgeRules &rules, udfhost::CallChecks &checks) {
  std::optional<udfhost::Narrowed> narrowed = udfhost::narrowFailure(
      session, block, setup.resultType.code, setup.resultType.bytes, checks, rules, nullptr);
  if (!narrowed && failRealloc > 0) {
    // The call with a failing realloc(): the one the engine's side made, by
    // the clean call's count.
    udfhost::Block whole = udfhost::copyRows(block, 0, block.numOfRows);
    udfhost::Column result(setup.resultType.code, setup.resultType.bytes);
    udfhost::CallOutcome clean = session.callAfresh(whole.get(), result.get(), checks);
    if (clean.reallocCalls > 0) {
      checks.failReallocAt = 1 + (failRealloc - 1) % clean.reallocCalls;
      narrowed = udfhost::narrowFailure(session, block, setup.resultType.code, setup.resultType.bytes, checks,
                                        rules, nullptr);
    }
  }
  return narrowed;
}

}  // namespace

int explainFinding(const Setup &setup, std::span<const uint8_t> input, const std::string &inputPath,
                   const History &history, std::ostream &out) {
  const std::string &name = setup.functionName;
  DecodedBlock decoded = decodeBlock(input, setup.arguments, setup.maxRows);
  const SUdfDataBlock &block = *decoded.block.get();
  if (setup.pluginPath.empty()) {
    out << "udfrun: coverage: no --plugin given: the finding is not narrowed and no udfrun command is made; "
           "the input is in " << inputPath << '\n';
    return -1;
  }
  std::optional<udfhost::Session> session;
  try {
    session.emplace(udfrun::fuzzPlan(fuzzOptions(setup)));
  } catch (const std::exception &e) {
    out << "udfrun: coverage: error: " << e.what() << '\n';
    return -1;
  }
  udfhost::JudgeRules rules = udfrun::fuzzRules(fuzzOptions(setup));
  udfhost::CallChecks checks = session->plan().checks;
  std::optional<udfhost::Narrowed> narrowed =
      narrowInWorkers(*session, block, setup, decoded.failRealloc, rules, checks);

  int32_t first = 0, count = block.numOfRows;
  if (narrowed) {
    first = narrowed->first;
    count = narrowed->count;
    out << fmt::format("udfrun: coverage: on {}: {}\n", setup.pluginPath,
                       udfhost::describeVerdict(narrowed->verdict, name));
    if (block.numOfRows > 0) {
      out << fmt::format("udfrun: coverage: narrowed to row {} of the block of {}{}\n", narrowed->row + 1,
                         block.numOfRows, narrowed->alone ? ", which fails alone" : ", with the rows before it");
    }
  } else {
    checks.failReallocAt = 0;
    ReplayOutcome replay =
        explainByReplay(setup, std::string(reinterpret_cast<const char *>(input.data()), input.size()), history, out);
    if (replay.status) return *replay.status;
    if (replay.replayed && !replay.aloneFails) {
      out << fmt::format(
          "udfrun: coverage: the block does not fail again in udfrun's workers on {}, nor in a fresh run of the "
          "fuzz executable, alone or after the calls kept before it: the fault did not show again (does it depend "
          "on time, or on the engine's own process?); the reproducer holds all of the block\n",
          setup.pluginPath);
    } else {
      out << fmt::format(
          "udfrun: coverage: the block does not fail in udfrun's workers on {}: only this build's sanitizers see "
          "the fault{}; the reproducer holds all of it, and `{} {}` shows the fault again\n",
          setup.pluginPath, replay.aloneFails ? "" : " (or the function keeps state between calls)",
          setup.engineArguments.empty() ? "the fuzz executable" : setup.engineArguments[0], inputPath);
    }
  }
  // What only the sanitizers see, udfrun shows on the plug-in built with them.
  bool onSanitized = !narrowed && !setup.sanitizedPluginPath.empty();
  if (onSanitized) {
    out << fmt::format("udfrun: coverage: the command below runs the plug-in built with the sanitizers, {}\n",
                       setup.sanitizedPluginPath);
  }

  udfrun::RerunCall rerun{onSanitized ? setup.sanitizedPluginPath : setup.pluginPath, name, setup.resultType.name, 0, true, setup.strictNulls,
                           checks.failReallocAt, setup.timeout, "",
                           // The udfrun this kit installed, by its path: the
                           // command runs as printed without udfrun on PATH.
                           setup.udfrunPath};
  // Each finding's file replaces the last one's.
  udfrun::SavedReproducer saved =
      udfrun::saveReproducer(reproducerText(block, first, count, setup.arguments), count,
                             {setup.findingPath, {true, ""}}, rerun,
                             {"udfrun: coverage:", "udfrun: coverage: error:", false});
  out << saved.announced;
  if (!saved.written) return -1;
  const std::string &command = saved.command;
  return runAndSay(command, out);
}

}  // namespace udffuzz
