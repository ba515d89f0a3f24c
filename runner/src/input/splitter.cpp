#include "input/splitter.h"
#include "values/scan.h"

#include <algorithm>
#include <cstring>

namespace udfrun {

namespace {

// Reads ask for up to this much, and for no less than kLeastRead: a block
// whose size is known from the last one is read up to about its end, so
// that few bytes past it are read and then copied to start the next.
constexpr size_t kReadChunk = 256 * 1024;
constexpr size_t kLeastRead = 16 * 1024;

}  // namespace

Splitter::Splitter(Source &source, int32_t blockRows) : source_(source), blockRows_(blockRows < 1 ? 1 : blockRows) {}

bool Splitter::fill() {
  if (eof_) return false;
  size_t have = text_.size() - start_;
  size_t want = lastBlock_ == 0 ? kReadChunk
                : lastBlock_ > have + kLeastRead ? std::min(lastBlock_ - have, kReadChunk)
                                                 : kLeastRead;
  if (text_.capacity() - text_.size() < want) {
    // Only now drop what blocks copied out took: moving the block being cut
    // on every read would copy the input once more.
    if (start_ > 0) {
      text_.erase(0, start_);
      start_ = 0;
    }
    // Room for a block as long as the last one: a block grows (and is
    // copied) only when it is longer.
    size_t size = text_.size();
    if (text_.capacity() - size < want) {
      text_.reserve(std::max({size + want, size + size / 2, lastBlock_ + lastBlock_ / 8 + kLeastRead}));
    }
  }
  size_t n = source_.readAppend(text_, want);
  if (n == 0) {
    eof_ = true;
    return false;
  }
  textBytes_ += n;
  return true;
}

std::string Splitter::take(size_t length) {
  std::string block;
  size_t rest = text_.size() - start_ - length;
  if (start_ == 0 && rest <= length) {
    // The text becomes the block's, and the bytes read past it (fewer)
    // start the next.
    std::string next;
    next.reserve(std::max(rest + kReadChunk, length + length / 8 + kLeastRead));
    next.assign(text_, length, rest);
    block = std::move(text_);
    block.resize(length);
    text_ = std::move(next);
  } else {
    block.assign(text_, start_, length);
    start_ += length;
  }
  return block;
}

std::optional<RawBlock> Splitter::header() {
  while (text_.size() < 3 && fill()) {
  }
  if (text_.size() >= 3 && std::memcmp(text_.data(), "\xEF\xBB\xBF", 3) == 0) start_ = 3;
  std::optional<RawBlock> header = cut(1);
  lastBlock_ = 0;  // a header tells nothing of a block's size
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

namespace {

// Where a cut has got to. Offsets from start_, so that they survive fill()
// moving the text.
struct CutState {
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

  // A line end outside quotes at `lineEnd`, the next line starting at
  // `next` (a blank line ends no record). True when it ends the `rows`-th
  // record: the block ends at `next`.
  bool endLine(size_t lineEnd, size_t next, int32_t rows) {
    if (lineEnd > recordStart) {
      ++records;
      recordEnd = next;
      linesAtRecordEnd = lines;
    }
    recordStart = next;
    linesAtRecordStart = lines;
    if (records != rows) return false;
    end = next;
    return true;
  }
};

// 64 bytes at a time while a byte past them is there to look at: the quotes
// only flip the state, and only line ends are looked at one by one. The
// byte-wise scan takes the rest and the end of the input. True when the last
// byte scanned is a "\r".
bool scanChunks(CutState &c, const char *text, size_t available, int32_t rows) {
  bool afterReturn = false;
  while (kHasChunkScan && c.end == 0 && c.pos + 64 < available) {
    ByteMasks m = masksOf64(text + c.pos);
    uint64_t pairedFeeds = m.feeds & ((m.returns << 1) | (afterReturn ? 1 : 0));
    uint64_t lineEnds = (m.feeds & ~pairedFeeds) | m.returns;
    uint64_t inside = prefixXor(m.quotes) ^ (c.quoted ? ~uint64_t{0} : 0);
    for (uint64_t left = lineEnds; left != 0; left &= left - 1) {
      int bit = __builtin_ctzll(left);
      size_t lineEnd = c.pos + bit;
      ++c.lines;
      if ((inside >> bit) & 1) {
        c.quotedLineEnds = true;
        continue;
      }
      size_t next = lineEnd + ((text[lineEnd] == '\r' && text[lineEnd + 1] == '\n') ? 2 : 1);
      if (c.endLine(lineEnd, next, rows)) {
        c.quoted = false;
        break;
      }
    }
    if (c.end > 0) break;
    c.quoted ^= __builtin_popcountll(m.quotes) & 1;
    afterReturn = (m.returns >> 63) & 1;
    c.pos += 64;
  }
  return afterReturn;
}

// Byte by byte from c.pos to `available`: a "\r" last in the text waits for
// more, unless the input has ended (`eof`).
void scanBytes(CutState &c, const char *text, size_t available, int32_t rows, bool eof) {
  while (c.pos < available) {
    c.pos = findStop<'"', '\n', '\r'>(text + c.pos, text + available) - text;
    if (c.pos == available) break;
    char ch = text[c.pos];
    if (ch == '"') {
      c.quoted = !c.quoted;
      ++c.pos;
      continue;
    }
    if (ch == '\r' && c.pos + 1 == available && !eof) break;  // is "\n" next?
    size_t lineEnd = c.pos;
    c.pos += (ch == '\r' && c.pos + 1 < available && text[c.pos + 1] == '\n') ? 2 : 1;
    ++c.lines;
    if (c.quoted) {
      c.quotedLineEnds = true;
      continue;
    }
    if (c.endLine(lineEnd, c.pos, rows)) break;
  }
}

}  // namespace

std::optional<RawBlock> Splitter::cut(int32_t rows) {
  if (stopped_) return std::nullopt;
  CutState c;
  for (;;) {
    const char *text = text_.data() + start_;
    size_t available = text_.size() - start_;
    bool afterReturn = scanChunks(c, text, available, rows);
    if (c.end > 0) break;
    if (afterReturn && text[c.pos] == '\n') ++c.pos;  // the rest of a "\r\n" already counted
    scanBytes(c, text, available, rows, eof_);
    if (c.end > 0) break;
    if (c.pos - c.recordStart > kMaxRecordBytes) {
      c.end = c.pos;
      c.complete = false;
      stopped_ = true;
      break;
    }
    if (c.records == 0 && c.recordStart > kMaxBlankBytes) {
      // Only blank c.lines so far, and many: dropped, their c.lines counted.
      start_ += c.recordStart;
      nextLine_ += c.linesAtRecordStart;
      c.lines -= c.linesAtRecordStart;
      c.pos -= c.recordStart;
      c.recordStart = 0;
      c.linesAtRecordStart = 0;
    } else if (c.records > 0 && c.recordStart - c.recordEnd > kMaxBlankBytes) {
      c.end = c.recordEnd;  // the block ends before the blank c.lines
      c.lines = c.linesAtRecordEnd;
      break;
    }
    if (fill()) continue;
    if (c.pos < available) continue;  // a "\r" that waited for more ends the input
    {
      // The c.end of the input: a last record without a line c.end counts too.
      if (available > c.recordStart) ++c.records;
      c.complete = !c.quoted;
      c.end = available;
      stopped_ = true;
      break;
    }
  }
  if (c.records == 0 && c.complete) {
    start_ += c.end;
    return std::nullopt;
  }
  RawBlock block;
  block.index = nextIndex_++;
  block.firstRow = nextRow_;
  block.firstLine = nextLine_;
  block.records = c.records;
  block.complete = c.complete;
  block.quotedLineEnds = c.quotedLineEnds;
  block.text = take(c.end);
  if (block.index >= 0) lastBlock_ = c.end;
  nextRow_ += c.records;
  nextLine_ += c.lines;
  return block;
}

}  // namespace udfrun
