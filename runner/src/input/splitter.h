// The second stage: the text cut into blocks of whole records, each with its
// place in the input, so that later stages can work on blocks in any order.
#pragma once

#include <cstdint>
#include <memory>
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

// Cuts at line ends outside quoted fields; a line end is "\n", "\r\n" or a
// lone "\r". Blank lines are no records. A UTF-8 byte-order mark at the start
// is skipped. Memory: a buffer of 4 MiB, or of one block and one read chunk
// when that is more.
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

  Source &source_;
  int32_t blockRows_;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_ = 0, size_ = 0;
  size_t start_ = 0;  // the block being cut begins here
  bool eof_ = false, stopped_ = false;
  int64_t nextIndex_ = 0, nextRow_ = 0, nextLine_ = 1;
  uint64_t textBytes_ = 0;
};

}  // namespace udfrun
