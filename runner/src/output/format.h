// The sixth stage: each input row beside its result, as an aligned table for
// people, CSV (which reads back as input) or JSON Lines for programs. Every
// argument shows as the function received it, decoded from its column.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "input/parse.h"
#include "values/csv_field.h"

namespace udfrun {

enum class OutputFormat { kTable, kCsv, kJsonl };

// "table", "csv" or "jsonl" (checked by the command line); "auto" is a
// table on a terminal and CSV otherwise.
OutputFormat outputFormatNamed(const std::string &name);

class Formatter {
 public:
  virtual ~Formatter() = default;
  // Text before the first block.
  virtual std::string header() = 0;
  // Appends the rows of one block; `result` has passed the structure check.
  // Safe on several threads at once unless ordered().
  virtual void block(const InputBlock &input, const SUdfColumn &result, std::string &out) = 0;
  // True when blocks must come one at a time, in input order.
  virtual bool ordered() const { return false; }
  // True when the rows an InputBlock marks verbatim are copied from its text.
  virtual bool copiesVerbatimRows() const { return false; }
  // Text after the last block.
  virtual std::string finish() { return {}; }
};

// `resultName` heads the result column; `resultType` is its type as written
// in a CSV header.
std::unique_ptr<Formatter> makeFormatter(OutputFormat format, const std::vector<ArgumentColumn> &columns,
                                         const std::string &resultName, const TypeSpec &resultType);

// The widest a table column grows; longer values are cut with an ellipsis.
constexpr size_t kTableMaxWidth = 40;
// The rows whose values set the table's column widths.
constexpr size_t kTableSampleRows = 4096;

}  // namespace udfrun
