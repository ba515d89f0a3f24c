// The second stage: the text cut into blocks of whole records, each with its
// place in the input, so that later stages can work on blocks in any order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "input/source.h"

namespace udfrun {

// Whole records of the input, line ends included.
struct RawBlock {
  int64_t index = 0;      // 0-based, in input order; the header is not a block
  int64_t firstRow = 0;   // 0-based row number of its first record
  int64_t firstLine = 1;  // line of its first byte
  int32_t records = 0;    // records counted here (parsing finds the same in good input)
  std::string text;
  // False when the text ends inside a record: a quoted field left open at
  // the end of the input, or a record longer than kMaxRecordBytes.
  bool complete = true;
  // Whether some line end lies inside a quoted field (the parser counts
  // lines inside fields only then).
  bool quotedLineEnds = false;
};

// Past this a record is taken for an unclosed quote rather than held whole.
constexpr size_t kMaxRecordBytes = 64u << 20;
// Blank lines are not held: past this many bytes of them, those before a
// block's first record are dropped, and a block whose records they follow
// ends before them, with fewer rows than asked for.
constexpr size_t kMaxBlankBytes = 1u << 20;

// Cuts at line ends outside quoted fields; a line end is "\n", "\r\n" or a
// lone "\r". Blank lines are no records. A UTF-8 byte-order mark at the start
// is skipped. The source is read straight into the text of the block being
// cut, which becomes the block's own: only the bytes read past its end are
// copied, to start the next. Memory: that text, sized from the last block.
class Splitter {
 public:
  Splitter(Source &source, int32_t blockRows);

  // The header record (the first that is not blank), as block -1; nothing
  // when the input holds no record. Call once, before next().
  std::optional<RawBlock> header();

  // The next block of up to blockRows records, or nothing at the end.
  // Throws SourceError.
  std::optional<RawBlock> next();

  // Text bytes taken from the source so far.
  uint64_t textBytes() const { return textBytes_; }

 private:
  std::optional<RawBlock> cut(int32_t rows);
  bool fill();
  // The block's text, the first `length` bytes from start_; text_ keeps
  // what follows them.
  std::string take(size_t length);

  Source &source_;
  int32_t blockRows_;
  std::string text_;  // read, not yet cut
  size_t start_ = 0;  // the block being cut begins here
  size_t lastBlock_ = 0;  // bytes of the last block cut
  bool eof_ = false, stopped_ = false;
  int64_t nextIndex_ = 0, nextRow_ = 0, nextLine_ = 1;
  uint64_t textBytes_ = 0;
};

}  // namespace udfrun
