#include "cli/exit_status_help.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "udfhost/exit_status.h"

namespace udfrun {

namespace {

constexpr size_t kWidth = 79;

// The docs' words without their markup: `--check` reads --check.
std::string plain(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '`') out += c;
  }
  return out;
}

// `text` in lines of at most kWidth, the first after `label`, the rest
// indented as far.
std::string wrapped(const std::string &label, size_t indent, const std::string &text) {
  std::string out = label + std::string(indent - label.size(), ' ');
  size_t column = indent;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    std::string_view word(text.data() + at, end - at);
    if (column > indent && column + 1 + word.size() > kWidth) {
      out += '\n' + std::string(indent, ' ');
      column = indent;
    } else if (column > indent) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    at = end + 1;
  }
  return out + '\n';
}

}  // namespace

std::string exitStatusHelp(std::span<const StatusLine> lines) {
  size_t labelWidth = 0;
  for (const StatusLine &line : lines) {
    if (const udfhost::ExitStatusRow *row = udfhost::exitStatusRow(line.status)) {
      labelWidth = std::max(labelWidth, std::strlen(row->shown));
    }
  }
  std::vector<StatusLine> sorted(lines.begin(), lines.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const StatusLine &a, const StatusLine &b) { return a.status < b.status; });
  std::string out = "EXIT STATUS\n";
  for (const StatusLine &line : sorted) {
    const udfhost::ExitStatusRow *row = udfhost::exitStatusRow(line.status);
    if (!row) continue;
    out += wrapped("  " + std::string(row->shown), 2 + labelWidth + 2, plain(line.meaning ? line.meaning : row->meaning));
  }
  out.pop_back();  // the help ends the footer's last line itself
  return out;
}

std::string exitStatusHelp(std::initializer_list<StatusLine> lines) {
  return exitStatusHelp(std::span<const StatusLine>(lines.begin(), lines.size()));
}

std::string exitStatusHelp() {
  std::vector<StatusLine> all;
  for (const udfhost::ExitStatusRow &row : udfhost::kExitStatuses) all.push_back({row.status});
  return exitStatusHelp(all);
}

}  // namespace udfrun
