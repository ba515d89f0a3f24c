// udfrun: run a UDF plug-in on your own data, without a database server.

#include <malloc.h>

#include <iostream>
#include <optional>

#include "cli/commands.h"
#include "cli/run_command.h"
#include "call/rerun.h"
#include "cli/subcommands.h"
#include "commands/setup.h"
#include "input/standard_descriptors.h"
#include "udfhost/exit_status.h"

namespace {

// udfrun's commands, a row each: `udfrun NAME ...`. A first argument that
// names none is the plug-in of the default command, which runs it on input.
const udfrun::Command kCommands[] = {
    {"test", "PLUGIN CASES...", "expected results from case files", udfrun::testCommand},
    {"fuzz", "PLUGIN --args TYPES", "generated blocks held to the contract", udfrun::fuzzCommand},
    {"diff", "OLD NEW [INPUT]", "the rows two builds disagree on", udfrun::diffCommand},
    {"bench", "PLUGIN [INPUT]", "ns per row, or --baseline OLD for a ratio", udfrun::benchCommand},
};

// The command line of the default command, or another command's.
int dispatch(int argc, char **argv) {
  if (argc > 1) {
    if (const udfrun::Command *command = udfrun::findCommand(kCommands, argv[1])) return command->main(argc, argv);
    if (std::optional<std::string> error = udfrun::unknownCommand(kCommands, argv[1])) {
      std::cerr << *error;
      return udfhost::kExitUsage;
    }
  }
  return udfrun::runCommand(argc, argv, udfrun::commandsHelp(kCommands));
}

}  // namespace

int main(int argc, char **argv) {
  udfrun::claimStandardDescriptors();
  udfrun::rememberStartedAs(argc > 0 ? argv[0] : nullptr);
  // Blocks are allocated on one thread and freed on another; with an arena
  // for several threads, memory would creep up with the length of the input
  // (with 4, a 10M-row run peaked 1.2 times as high as a 1M-row one).
  mallopt(M_ARENA_MAX, 1);
  // A block's buffers (its text, a JSON column's payload) pass the default
  // mmap threshold: each would be mapped, faulted in and unmapped again,
  // and every unmapping interrupts all threads. Kept on the heap, they are
  // reused; the in-flight blocks bound how much that is.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  return udfrun::withExceptionsReported(std::cerr, [&] { return dispatch(argc, argv); });
}
