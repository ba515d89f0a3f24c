// udfrun's command lines: the table of commands main() dispatches on, and
// what every command line shares (parsing with CLI11, the error for a bad
// one, "did you mean").
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
}

namespace udfrun {

// One row of the command table: `udfrun NAME ...`.
struct Command {
  const char *name;
  const char *usage;    // what follows the name: "PLUGIN CASES..."
  const char *summary;  // "expected results from case files"
  int (*main)(int argc, char **argv);  // argv is udfrun's own, argv[1] the name
};

// The row named `name`, or null.
const Command *findCommand(std::span<const Command> commands, std::string_view name);

// For the help of the default command: "  udfrun NAME USAGE   SUMMARY" a row.
std::string commandsHelp(std::span<const Command> commands);

// When `first` cannot be the default command's plug-in (no such file, no
// slash, no ".so") it is a mistyped command: the error to print, naming the
// closest command. Nothing when it may be a plug-in.
std::optional<std::string> unknownCommand(std::span<const Command> commands, std::string_view first);

// The candidate closest to `word` (at most a third of its letters off), or
// nothing.
std::optional<std::string> closest(std::string_view word, const std::vector<std::string> &candidates);

// Parses argv into `app`. Returns a status to exit with after help or a bad
// command line (the error says what, with "did you mean" for a mistyped
// option), or nothing to go on.
std::optional<int> parseCommandLine(CLI::App &app, int argc, char **argv);

}  // namespace udfrun
