// How a call crosses the area shared with a worker: the block and the result
// column going in, the result column and the checks' findings coming back.
// Everything is placed by offset from the area's base, as each process maps
// the area at an address of its own. Private to the host library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "udfhost/checker.h"
#include "veskudf.h"

namespace udfhost::wire {

// The shared area starts with a Control block; the call's data follows at
// kDataStart.
constexpr size_t kDataStart = 256;

// One column as it crosses the shared area: its record, and where the bytes
// of its two buffers lie in the area.
struct WireColumn {
  int16_t type;
  uint8_t precision;
  uint8_t scale;
  int32_t bytes;
  int32_t hasNull;
  int32_t numOfRows;
  int32_t rowsAlloc;
  int32_t len1;  // nullBitmapLen or varOffsetsLen
  int32_t len2;  // dataLen or payloadLen
  int32_t len3;  // payloadAllocLen
  int32_t present;  // bit 0: buffer 1 is not null, bit 1: buffer 2
  int32_t padding;
  uint64_t offset1, size1;
  uint64_t offset2, size2;
};

struct RequestHead {
  int32_t numOfRows;
  int32_t numOfCols;
  WireColumn result;
  // numOfCols WireColumns follow, then the buffers.
};

struct RequestMsg {
  uint64_t areaSize;
  int32_t arguments;
  int32_t leaks;
  int64_t failReallocAt;
};

enum ReplyKind : int32_t { kReplyReturned, kReplyInitFailed, kReplyThrew, kReplyUnreadable };

struct ReplyMsg {
  uint64_t areaSize;
  int32_t kind;
  int32_t status;
  int64_t reallocCalls;
  int64_t callNanos;    // the function's own time, on the worker's steady clock
  uint64_t textOffset;  // violation lines "s|c row message\n", or the kind's message
  uint64_t textLength;
};

// The helpers below run for every column of every call, on both sides:
// inline, so that they cost what they did when both sides were one file.

inline size_t align8(size_t n) { return (n + 7) & ~size_t{7}; }

// Places a column's two buffers at `at` in the area, each 8-byte aligned;
// returns where the next thing may go.
inline size_t placeBuffers(WireColumn &wire, size_t at, size_t size1, size_t size2) {
  wire.offset1 = at;
  wire.size1 = size1;
  at = align8(at + size1);
  wire.offset2 = at;
  wire.size2 = size2;
  return align8(at + size2);
}

inline bool var(int16_t type) { return IS_VAR_DATA_TYPE(type); }

inline char *buffer1(const SUdfColumn &c) {
  return var(c.colMeta.type) ? reinterpret_cast<char *>(c.colData.varLenCol.varOffsets) : c.colData.fixLenCol.nullBitmap;
}
inline char *buffer2(const SUdfColumn &c) {
  return var(c.colMeta.type) ? c.colData.varLenCol.payload : c.colData.fixLenCol.data;
}
inline int32_t len1(const SUdfColumn &c) {
  return var(c.colMeta.type) ? c.colData.varLenCol.varOffsetsLen : c.colData.fixLenCol.nullBitmapLen;
}
inline int32_t len2(const SUdfColumn &c) {
  return var(c.colMeta.type) ? c.colData.varLenCol.payloadLen : c.colData.fixLenCol.dataLen;
}
inline int32_t len3(const SUdfColumn &c) { return var(c.colMeta.type) ? c.colData.varLenCol.payloadAllocLen : 0; }

// The bytes of each buffer to carry: what was allocated for a result column
// (every byte the plug-in may have written), what is used of an argument's.
inline size_t carried1(const SUdfColumn &c) { return buffer1(c) && len1(c) > 0 ? static_cast<size_t>(len1(c)) : 0; }
inline size_t carried2(const SUdfColumn &c, bool result) {
  int32_t n = result && var(c.colMeta.type) ? len3(c) : len2(c);
  return buffer2(c) && n > 0 ? static_cast<size_t>(n) : 0;
}

inline void setBuffers(SUdfColumn &c, char *b1, char *b2) {
  if (var(c.colMeta.type)) {
    c.colData.varLenCol.varOffsets = reinterpret_cast<int32_t *>(b1);
    c.colData.varLenCol.payload = b2;
  } else {
    c.colData.fixLenCol.nullBitmap = b1;
    c.colData.fixLenCol.data = b2;
  }
}

inline WireColumn describe(const SUdfColumn &c) {
  WireColumn w{};
  w.type = c.colMeta.type;
  w.precision = c.colMeta.precision;
  w.scale = c.colMeta.scale;
  w.bytes = c.colMeta.bytes;
  w.hasNull = c.hasNull;
  w.numOfRows = c.colData.numOfRows;
  w.rowsAlloc = c.colData.rowsAlloc;
  w.len1 = len1(c);
  w.len2 = len2(c);
  w.len3 = len3(c);
  w.present = (buffer1(c) ? 1 : 0) | (buffer2(c) ? 2 : 0);
  return w;
}

// The record of a column whose buffers are placed elsewhere.
inline SUdfColumn record(const WireColumn &w) {
  SUdfColumn c{};
  c.colMeta.type = w.type;
  c.colMeta.precision = w.precision;
  c.colMeta.scale = w.scale;
  c.colMeta.bytes = w.bytes;
  c.hasNull = w.hasNull != 0;
  c.colData.numOfRows = w.numOfRows;
  c.colData.rowsAlloc = w.rowsAlloc;
  if (var(w.type)) {
    c.colData.varLenCol.varOffsetsLen = w.len1;
    c.colData.varLenCol.payloadLen = w.len2;
    c.colData.varLenCol.payloadAllocLen = w.len3;
  } else {
    c.colData.fixLenCol.nullBitmapLen = w.len1;
    c.colData.fixLenCol.dataLen = w.len2;
  }
  return c;
}

// ---------------------------------------------------------------------------
// The request: a block and the result column it is to fill. Laying out and
// writing are apart because the area may have to grow (and move) between.

struct BlockLayout {
  RequestHead head;
  std::vector<WireColumn> wires;  // the argument columns
  size_t end;                     // the area's size the request needs
};

// Where each record and buffer of the request goes: records first, then
// buffers.
BlockLayout layOutBlock(const SUdfDataBlock &block, const SUdfColumn &result);
void writeBlock(char *base, const BlockLayout &layout, const SUdfDataBlock &block, const SUdfColumn &result);

// The request's head, as the worker reads it.
inline RequestHead readHead(const char *base) { return *reinterpret_cast<const RequestHead *>(base + kDataStart); }

// The argument columns into `arguments` (head.numOfCols of them), their
// buffers left in the area, and a pointer to each into `udfCols`.
void readArguments(char *base, const RequestHead &head, SUdfColumn *arguments, SUdfColumn **udfCols);

// The result column as the caller sent it, its buffers copied into this
// process's heap: the plug-in may grow or free them.
SUdfColumn readResultIntoHeap(const char *base, const WireColumn &wire);

// ---------------------------------------------------------------------------
// The reply: the result column the call left, and text.

// Places the result's buffers of `size1` and `size2` bytes; returns where the
// reply's text may go.
inline size_t layOutResult(WireColumn &wire, size_t size1, size_t size2) {
  return placeBuffers(wire, kDataStart + align8(sizeof(WireColumn)), size1, size2);
}
void writeResult(char *base, const WireColumn &wire, const char *b1, const char *b2);

// Copies the reply's result column into `result`, whose buffers are reused
// or freed. False when out of memory: `result` keeps its record and its
// buffers, bar one already replaced.
bool readResult(const char *base, SUdfColumn &result);

// A finding of the checks as a line of the reply's text, and back.
void addLine(std::string &text, const Violation &v);
void readLines(const std::string &text, std::vector<Violation> &into);

}  // namespace udfhost::wire
