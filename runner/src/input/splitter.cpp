#include "input/splitter.h"

#include <array>
#include <cstring>

namespace udfrun {

namespace {

constexpr size_t kReadChunk = 256 * 1024;

// Bytes the cut stops at: a quote, and the two line-end bytes.
constexpr std::array<bool, 256> kStops = [] {
  std::array<bool, 256> stops{};
  stops['"'] = stops['\n'] = stops['\r'] = true;
  return stops;
}();

}  // namespace

Splitter::Splitter(Source &source, int32_t blockRows) : source_(source), blockRows_(blockRows < 1 ? 1 : blockRows) {}

bool Splitter::fill() {
  if (eof_) return false;
  if (start_ > 0) {  // drop what earlier blocks took
    std::memmove(buffer_.get(), buffer_.get() + start_, size_ - start_);
    size_ -= start_;
    start_ = 0;
  }
  if (capacity_ - size_ < kReadChunk) {
    size_t capacity = std::max(capacity_ * 2, size_ + kReadChunk);
    std::unique_ptr<char[]> bigger(new char[capacity]);
    if (size_ > 0) std::memcpy(bigger.get(), buffer_.get(), size_);
    buffer_ = std::move(bigger);
    capacity_ = capacity;
  }
  size_t n = source_.read(buffer_.get() + size_, capacity_ - size_);
  if (n == 0) {
    eof_ = true;
    return false;
  }
  size_ += n;
  textBytes_ += n;
  return true;
}

std::optional<RawBlock> Splitter::header() {
  while (size_ < 3 && fill()) {
  }
  if (size_ >= 3 && std::memcmp(buffer_.get(), "\xEF\xBB\xBF", 3) == 0) start_ = 3;
  std::optional<RawBlock> header = cut(1);
  if (header) {
    nextIndex_ = 0;
    nextRow_ = 0;
    header->index = -1;
  }
  return header;
}

std::optional<RawBlock> Splitter::next() {
  return cut(blockRows_);
}

std::optional<RawBlock> Splitter::cut(int32_t rows) {
  if (stopped_) return std::nullopt;
  // Offsets from start_, so that they survive fill() moving the text.
  size_t pos = 0, recordStart = 0;
  int32_t records = 0;
  int64_t lines = 0;
  bool quoted = false, quotedLineEnds = false;
  size_t end = 0;  // the block's end, once known
  bool complete = true;
  // Where the last record ended and the blank lines after it began: a long
  // run of blank lines is never held (see kMaxBlankBytes).
  size_t recordEnd = 0;
  int64_t linesAtRecordStart = 0, linesAtRecordEnd = 0;
  for (;;) {
    const char *text = buffer_.get() + start_;
    size_t available = size_ - start_;
    while (pos < available) {
      while (pos < available && !kStops[static_cast<unsigned char>(text[pos])]) ++pos;
      if (pos == available) break;
      char c = text[pos];
      if (c == '"') {
        quoted = !quoted;
        ++pos;
        continue;
      }
      if (c == '\r' && pos + 1 == available && !eof_) break;  // is "\n" next?
      size_t lineEnd = pos;
      pos += (c == '\r' && pos + 1 < available && text[pos + 1] == '\n') ? 2 : 1;
      ++lines;
      if (quoted) {
        quotedLineEnds = true;
        continue;
      }
      if (lineEnd > recordStart) {
        ++records;
        recordEnd = pos;
        linesAtRecordEnd = lines;
      }
      recordStart = pos;
      linesAtRecordStart = lines;
      if (records == rows) {
        end = pos;
        break;
      }
    }
    if (end > 0) break;
    if (pos - recordStart > kMaxRecordBytes) {
      end = pos;
      complete = false;
      stopped_ = true;
      break;
    }
    if (records == 0 && recordStart > kMaxBlankBytes) {
      // Only blank lines so far, and many: dropped, their lines counted.
      start_ += recordStart;
      nextLine_ += linesAtRecordStart;
      lines -= linesAtRecordStart;
      pos -= recordStart;
      recordStart = 0;
      linesAtRecordStart = 0;
    } else if (records > 0 && recordStart - recordEnd > kMaxBlankBytes) {
      end = recordEnd;  // the block ends before the blank lines
      lines = linesAtRecordEnd;
      break;
    }
    if (fill()) continue;
    if (pos < available) continue;  // a "\r" that waited for more ends the input
    {
      // The end of the input: a last record without a line end counts too.
      if (available > recordStart) ++records;
      complete = !quoted;
      end = available;
      stopped_ = true;
      break;
    }
  }
  if (records == 0 && complete) {
    start_ += end;
    return std::nullopt;
  }
  RawBlock block;
  block.index = nextIndex_++;
  block.firstRow = nextRow_;
  block.firstLine = nextLine_;
  block.records = records;
  block.complete = complete;
  block.quotedLineEnds = quotedLineEnds;
  block.text.assign(buffer_.get() + start_, end);
  start_ += end;
  nextRow_ += records;
  nextLine_ += lines;
  return block;
}

}  // namespace udfrun
