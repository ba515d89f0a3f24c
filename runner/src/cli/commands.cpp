#include "cli/commands.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>

#include "udfhost/exit_status.h"

namespace udfrun {

const Command *findCommand(std::span<const Command> commands, std::string_view name) {
  for (const Command &c : commands) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

std::string commandsHelp(std::span<const Command> commands) {
  std::string out;
  for (const Command &c : commands) {
    std::string left = std::string("  udfrun ") + c.name + " " + c.usage;
    out += left + std::string(left.size() < 36 ? 36 - left.size() : 1, ' ') + c.summary + "\n";
  }
  return out + "  (udfrun COMMAND --help for each)";
}

namespace {

// Edits (insertions, deletions, substitutions, swaps of neighbours) from a to b.
size_t distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::optional<std::string> closest(std::string_view word, const std::vector<std::string> &candidates) {
  std::optional<std::string> best;
  size_t bestDistance = std::max<size_t>(1, word.size() / 3) + 1;
  for (const std::string &c : candidates) {
    size_t d = distance(word, c);
    if (d < bestDistance) {
      bestDistance = d;
      best = c;
    }
  }
  return best;
}

std::optional<std::string> unknownCommand(std::span<const Command> commands, std::string_view first) {
  struct stat st;
  std::string path(first);
  if (first.empty() || first.front() == '-' || first.find('/') != std::string_view::npos ||
      first.find(".so") != std::string_view::npos || ::stat(path.c_str(), &st) == 0) {
    return std::nullopt;
  }
  std::vector<std::string> names;
  std::string listed;
  for (const Command &c : commands) {
    names.emplace_back(c.name);
    listed += (listed.empty() ? "" : ", ") + std::string(c.name);
  }
  std::string text = "udfrun: error: '" + path + "' is neither a command (" + listed + ") nor a plug-in file";
  if (std::optional<std::string> near = closest(first, names)) text += "; did you mean 'udfrun " + *near + "'?";
  return text + "\nRun with --help for usage.\n";
}

namespace {

// Every long option of the app, "--name".
std::vector<std::string> longOptions(CLI::App &app) {
  std::vector<std::string> names;
  for (const CLI::Option *o : app.get_options()) {
    for (const std::string &n : o->get_lnames()) names.push_back("--" + n);
  }
  return names;
}

// " (did you mean --check?)" for the first argument that names no option.
std::string optionHint(CLI::App &app, int argc, char **argv) {
  std::vector<std::string> names = longOptions(app);
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (!arg.starts_with("--")) continue;
    arg = arg.substr(0, arg.find('='));
    if (std::find(names.begin(), names.end(), arg) != names.end()) continue;
    if (std::optional<std::string> near = closest(arg, names)) return " (did you mean " + *near + "?)";
  }
  return "";
}

}  // namespace

std::optional<int> parseCommandLine(CLI::App &app, int argc, char **argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp &e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion &e) {
    return app.exit(e);
  } catch (const CLI::ParseError &e) {
    std::cerr << "udfrun: error: " << e.what() << optionHint(app, argc, argv) << "\nRun with --help for usage.\n";
    return udfhost::kExitUsage;
  }
  return std::nullopt;
}

}  // namespace udfrun
