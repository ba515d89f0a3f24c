// The rows two builds disagree on, in udfrun's output formats: each row's
// line and arguments, then the old result and the new one. The table and CSV
// are run's own formatters with the old result as one more column before the
// new (so diff's CSV is udfrun input again); a JSON line reads
// {"line":N,"args":{...},"old":V,"new":V}. The table and JSON lines show
// each row's input line; CSV does with `withLines`, as a first column
// line:bigint (read back as one more argument).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "input/parse.h"
#include "output/format.h"

namespace udfrun {

class DiffFormatter {
 public:
  DiffFormatter(OutputFormat format, const std::vector<ArgumentColumn> &columns, const TypeSpec &resultType,
                bool withLines = false);

  std::string header();
  // Appends the given rows of the block (0-based, ascending); both results
  // are well formed and hold every row of the block.
  void rows(const InputBlock &input, const SUdfColumn &oldResult, const SUdfColumn &newResult,
            const std::vector<int32_t> &rows, std::string &out);
  std::string finish();

 private:
  OutputFormat format_;
  bool lineColumn_ = false;  // CSV with the line first
  std::vector<ArgumentColumn> arguments_;
  std::vector<ArgumentColumn> shown_;  // the arguments and the old result
  std::vector<std::string> jsonKeys_;
  std::unique_ptr<Formatter> formatter_;
};

}  // namespace udfrun
