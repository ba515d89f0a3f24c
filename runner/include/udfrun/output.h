// Writing each input row beside its result: an aligned table for people, CSV
// and JSON Lines for programs.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "udfrun/input.h"

namespace udfrun {

enum class OutputFormat { kTable, kCsv, kJsonl };

class ResultWriter {
 public:
  virtual ~ResultWriter() = default;
  // Writes the rows of one block; `result` has passed the structure check.
  virtual void block(const InputBlock &input, const SUdfColumn &result) = 0;
  // Called once after the last block.
  virtual void finish() {}
};

// `resultName` heads the result column; `resultType` is its type as written
// in a CSV header.
std::unique_ptr<ResultWriter> makeResultWriter(OutputFormat format, std::ostream &out,
                                               const std::vector<ArgumentColumn> &columns,
                                               const std::string &resultName, const TypeSpec &resultType);

}  // namespace udfrun
