#include "input/splitter.h"
#include "input/scan.h"

#include <algorithm>
#include <cstring>

namespace udfrun {

namespace {

constexpr size_t kReadChunk = 256 * 1024;
// The buffer's least size: many blocks' worth, so that the text left over is
// moved to its front only now and then.
constexpr size_t kBufferBytes = 4u << 20;

}  // namespace

Splitter::Splitter(Source &source, int32_t blockRows) : source_(source), blockRows_(blockRows < 1 ? 1 : blockRows) {}

bool Splitter::fill() {
  if (eof_) return false;
  if (capacity_ - size_ < kReadChunk) {
    // Only now drop what earlier blocks took: moving the block being cut on
    // every read would copy the input once more.
    if (start_ > 0) {
      std::memmove(buffer_.get(), buffer_.get() + start_, size_ - start_);
      size_ -= start_;
      start_ = 0;
    }
    if (capacity_ - size_ < kReadChunk) {
      size_t capacity = std::max({capacity_ * 2, size_ + kReadChunk, kBufferBytes});
      std::unique_ptr<char[]> bigger(new char[capacity]);
      if (size_ > 0) std::memcpy(bigger.get(), buffer_.get(), size_);
      buffer_ = std::move(bigger);
      capacity_ = capacity;
    }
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
  for (;;) {
    const char *text = buffer_.get() + start_;
    size_t available = size_ - start_;
    // 64 bytes at a time while a byte past them is there to look at: the
    // quotes only flip the state, and only line ends are looked at one by
    // one. The byte-wise loop below takes the rest and the end of the input.
    bool afterReturn = false;  // the last byte scanned is a "\r"
    while (kHasChunkScan && end == 0 && pos + 64 < available) {
      ByteMasks m = masksOf64(text + pos);
      uint64_t pairedFeeds = m.feeds & ((m.returns << 1) | (afterReturn ? 1 : 0));
      uint64_t lineEnds = (m.feeds & ~pairedFeeds) | m.returns;
      uint64_t inside = prefixXor(m.quotes) ^ (quoted ? ~uint64_t{0} : 0);
      for (uint64_t left = lineEnds; left != 0; left &= left - 1) {
        int bit = __builtin_ctzll(left);
        size_t lineEnd = pos + bit;
        ++lines;
        if ((inside >> bit) & 1) {
          quotedLineEnds = true;
          continue;
        }
        size_t next = lineEnd + ((text[lineEnd] == '\r' && text[lineEnd + 1] == '\n') ? 2 : 1);
        if (lineEnd > recordStart) ++records;
        recordStart = next;
        if (records == rows) {
          end = next;
          quoted = false;
          break;
        }
      }
      if (end > 0) break;
      quoted ^= __builtin_popcountll(m.quotes) & 1;
      afterReturn = (m.returns >> 63) & 1;
      pos += 64;
    }
    if (end > 0) break;
    if (afterReturn && text[pos] == '\n') ++pos;  // the rest of a "\r\n" already counted
    while (pos < available) {
      pos = findStop<'"', '\n', '\r'>(text + pos, text + available) - text;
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
      if (lineEnd > recordStart) ++records;
      recordStart = pos;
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
