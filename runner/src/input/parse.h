// The third stage: a block's records parsed into argument columns, as the
// host would build them.
//
// Input is CSV (RFC 4180) whose header names each column and its type,
// "name:type,...". A field that is empty and unquoted, or the unquoted word
// NULL, is a null; "" is an empty string. Blank lines are skipped.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/column_list.h"
#include "input/input_error.h"
#include "input/splitter.h"
#include "input/verbatim.h"
#include "udfhost/column.h"
#include "values/types.h"
#include "values/values.h"

namespace udfrun {

// One block of input rows, ready for a call.
struct InputBlock {
  int64_t index = 0;            // 0-based, in input order
  int64_t firstRow = 0;         // 0-based row number of the block's first row
  std::vector<int64_t> lines;   // source line of each row
  udfhost::Block block{0, {}};
  // For each JSON column, how each row's value was written (JsonShape);
  // empty for other columns.
  std::vector<std::vector<JsonShape>> jsonShapes;
  // With parseBlock's findVerbatim: the block's text (moved in by the
  // caller), and for each row the span of its record in it when every field
  // reads back as written (see verbatim.h), so the CSV output may copy it;
  // for any other row, where its fields' copies start in fieldCopies, one a
  // column.
  struct Span {
    size_t start = 0, length = kNotVerbatim;
    size_t fields = kNotVerbatim;
  };
  static constexpr size_t kNotVerbatim = SIZE_MAX;
  std::string text;
  std::vector<Span> verbatim;
  std::vector<FieldCopy> fieldCopies;

  int32_t rows() const { return block.rows(); }
};

// The header's columns. Throws InputError: no header, a field without a name
// or a type, an unknown type, a name used twice, a column too wide for blocks
// of `blockRows` rows.
std::vector<ArgumentColumn> parseHeader(const std::optional<RawBlock> &header, int32_t blockRows);

// The block's records as columns. Throws InputError for the first bad record,
// std::bad_alloc when a column cannot grow.
// A parsed block's large payloads (a JSON block's UCS-4 text is megabytes)
// come from those kept by keepPayloadsForReuse when one is large enough.
InputBlock parseBlock(const RawBlock &raw, const std::vector<ArgumentColumn> &columns, bool findVerbatim = false);

// Keeps the block's large payloads for the next blocks parsed, up to a few,
// and leaves the block without them (it must not be read after). One heap
// serves every thread; allocating and freeing a JSON block's payload, every
// block, beside the texts and outputs of other sizes, leaves holes that
// raise the heap's peak well past what the blocks in flight hold.
void keepPayloadsForReuse(udfhost::Block &block);

// The stages above over text in memory, one block at a time: for tests,
// fuzzers and other commands that read typed values.
class InputReader {
 public:
  // Parses the header; throws InputError. `text` must outlive the reader.
  explicit InputReader(std::string_view text, int32_t blockRows = 4096);

  const std::vector<ArgumentColumn> &columns() const { return columns_; }

  // The next block, or nothing at the end. Throws InputError for the first
  // bad record, before returning any of its block.
  std::optional<InputBlock> nextBlock();

 private:
  std::unique_ptr<Source> source_;
  Splitter splitter_;
  std::vector<ArgumentColumn> columns_;
};

}  // namespace udfrun
