// Reading udfrun's CSV input into blocks of argument columns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "udfhost/column.h"
#include "udfrun/csv.h"
#include "udfrun/types.h"

namespace udfrun {

struct ArgumentColumn {
  std::string name;
  TypeSpec type;
};

// One block of input rows: the argument columns as the host would build them,
// and each cell's text as written, for showing beside the result.
struct InputBlock {
  int index = 0;              // 0-based, in input order
  int64_t firstRow = 0;       // 0-based row number of the block's first row
  std::vector<int> lines;     // source line of each row
  std::vector<std::string> cells;  // rows x columns, as written
  std::vector<bool> nullCells;     // rows x columns
  udfhost::Block block{0, {}};

  int32_t rows() const { return block.rows(); }
};

// Header "name:type,..." then one record per row. An empty unquoted field or
// an unquoted NULL is a null.
class InputReader {
 public:
  // Parses the header; throws InputError, also for a column too wide for
  // blocks of `blockRows` rows. `text` must outlive the reader.
  explicit InputReader(std::string_view text, int32_t blockRows = 4096);

  const std::vector<ArgumentColumn> &columns() const { return columns_; }

  // The next block of at most maxRows rows, or nothing at the end. Throws
  // InputError for the first bad field, before returning any of its block.
  std::optional<InputBlock> nextBlock(int32_t maxRows);

 private:
  CsvReader csv_;
  std::vector<ArgumentColumn> columns_;
  int blocksRead_ = 0;
  int64_t rowsRead_ = 0;
};

}  // namespace udfrun
