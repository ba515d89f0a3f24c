#include "udfrun/isolation.h"

#include <fmt/format.h>

#include <cstring>
#include <fstream>

#include "udfhost/checking_caller.h"
#include "udfhost/column.h"

namespace udfrun {

std::string endingText(const udfhost::CallOutcome &outcome) {
  using Ending = udfhost::CallOutcome::Ending;
  std::string text;
  switch (outcome.ending) {
    case Ending::kSignal:
      text = fmt::format("died of signal {} ({})", outcome.signal, strsignal(outcome.signal));
      break;
    case Ending::kExit: text = fmt::format("ended its worker with exit status {}", outcome.exitStatus); break;
    case Ending::kTimeout: text = "did not return within its time limit"; break;
    case Ending::kUnreadable: text = "returned, but its result could not be read"; break;
    case Ending::kReturned: text = fmt::format("returned {}", outcome.status); break;
  }
  if (!outcome.detail.empty()) text += fmt::format(" ({})", outcome.detail);
  return text;
}

std::optional<FirstFailingRow> narrowFailure(udfhost::WorkerCaller &caller, const SUdfDataBlock &block,
                                             const TypeSpec &resultType, const udfhost::CallChecks &checks,
                                             const FailureTest &fails) {
  auto probe = [&](int32_t first, int32_t count, udfhost::CallOutcome *keep) {
    udfhost::Block part = udfhost::copyRows(block, first, count);
    udfhost::Column result(resultType.code, resultType.bytes);
    udfhost::CallOutcome outcome = caller.call(part.get(), result.get(), checks, true);
    bool failed = fails(outcome, *result.get());
    if (failed && keep) *keep = outcome;
    return failed;
  };
  FirstFailingRow found;
  int32_t rows = block.numOfRows;
  if (rows <= 0 || !probe(0, rows, &found.outcome)) return std::nullopt;
  int32_t lo = 1, hi = rows;  // the prefix of hi rows fails
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (probe(0, mid, &found.outcome)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  found.row = hi - 1;
  found.alone = hi == 1 || probe(found.row, 1, nullptr);
  return found;
}

std::string csvField(std::string_view text, bool force) {
  if (!force && text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted.push_back('"');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

std::string reproducerCsv(const std::vector<ArgumentColumn> &columns, const std::vector<std::vector<Cell>> &rows) {
  std::string out;
  for (size_t j = 0; j < columns.size(); ++j) {
    if (j) out += ',';
    out += csvField(columns[j].name + ":" + columns[j].type.name);
  }
  out += '\n';
  for (const std::vector<Cell> &row : rows) {
    for (size_t j = 0; j < row.size(); ++j) {
      if (j) out += ',';
      // Quoted unless null, so that "" and the text NULL stay values.
      if (!row[j].null) out += csvField(row[j].text, true);
    }
    out += '\n';
  }
  return out;
}

bool writeTextFile(const std::string &path, const std::string &text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return false;
  file << text;
  return static_cast<bool>(file.flush());
}

}  // namespace udfrun
