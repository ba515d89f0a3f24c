#include "udfhost/checker.h"

#include <malloc.h>

#include <cstring>
#include <string>

#include "udfhost/alloc_fault.h"
#include "udfhost/types.h"

namespace udfhost {

namespace {

using Kind = Violation::Kind;

std::string str(int64_t n) { return std::to_string(n); }

// The value's whole size if it fits in `room` bytes, or -1. Reads only
// bytes that lie inside the room.
int64_t varValueSizeWithin(int16_t type, const char *value, int64_t room) {
  if (type == TSDB_DATA_TYPE_JSON) {
    if (room < 1) return -1;
    uint8_t tag = static_cast<uint8_t>(value[0]);
    if (tag == TSDB_DATA_TYPE_NCHAR) {
      if (room < 3) return -1;
      return 3 + static_cast<int64_t>(varDataLen(value + 1));
    }
    if (tag != TSDB_DATA_TYPE_NULL && tag != TSDB_DATA_TYPE_BOOL && tag != TSDB_DATA_TYPE_BIGINT &&
        tag != TSDB_DATA_TYPE_DOUBLE) {
      return -2;
    }
    return udfColVarValueSize(type, value);
  }
  if (room < static_cast<int64_t>(VARSTR_HEADER_SIZE)) return -1;
  return static_cast<int64_t>(varDataTLen(value));
}

// A non-null buffer must hold at least `needed` bytes of the C heap.
void checkBuffer(std::vector<Violation> &out, const void *buffer, int64_t length, int64_t needed,
                 const char *name) {
  if (needed <= 0) return;
  if (buffer == nullptr) {
    out.push_back({Kind::kStructure, -1, std::string(name) + " is null but must hold " + str(needed) + " bytes"});
  } else if (static_cast<int64_t>(malloc_usable_size(const_cast<void *>(buffer))) < length) {
    out.push_back({Kind::kStructure, -1, std::string(name) + " is smaller than its recorded length " + str(length)});
  }
}

}  // namespace

std::vector<Violation> checkColumnStructure(const SUdfColumn &column) {
  std::vector<Violation> out;
  const SUdfColumnData &cd = column.colData;
  if (cd.numOfRows < 0 || cd.numOfRows > cd.rowsAlloc) {
    out.push_back({Kind::kStructure, -1,
                   "numOfRows " + str(cd.numOfRows) + " is outside 0..rowsAlloc (" + str(cd.rowsAlloc) + ")"});
    return out;
  }
  int64_t rowsAlloc = cd.rowsAlloc;
  if (IS_VAR_DATA_TYPE(column.colMeta.type)) {
    const auto &v = cd.varLenCol;
    if (v.varOffsetsLen < 4 * rowsAlloc) {
      out.push_back({Kind::kStructure, -1,
                     "varOffsetsLen " + str(v.varOffsetsLen) + " is below 4 x rowsAlloc (" + str(4 * rowsAlloc) + ")"});
      return out;
    }
    if (v.payloadLen < 0 || v.payloadLen > v.payloadAllocLen) {
      out.push_back({Kind::kStructure, -1,
                     "payloadLen " + str(v.payloadLen) + " is outside 0..payloadAllocLen (" + str(v.payloadAllocLen) + ")"});
      return out;
    }
    checkBuffer(out, v.varOffsets, v.varOffsetsLen, 4 * rowsAlloc, "varOffsets");
    checkBuffer(out, v.payload, v.payloadAllocLen, v.payloadLen, "payload");
    if (!out.empty()) return out;
    for (int32_t r = 0; r < cd.numOfRows; ++r) {
      int32_t offset = v.varOffsets[r];
      // -1 is null; offset 0 of an empty payload is a row that growth added
      // and nothing has written yet.
      if (offset == -1 || (offset == 0 && v.payloadLen == 0)) continue;
      if (offset < 0 || offset >= v.payloadLen) {
        out.push_back({Kind::kStructure, r, "offset " + str(offset) + " is outside the used payload (" +
                                                str(v.payloadLen) + " bytes)"});
        continue;
      }
      int64_t room = v.payloadLen - offset;
      int64_t size = varValueSizeWithin(column.colMeta.type, v.payload + offset, room);
      if (size == -2) {
        out.push_back({Kind::kStructure, r, "JSON value has an unknown tag " +
                                                str(static_cast<uint8_t>(v.payload[offset]))});
      } else if (size < 0 || size > room) {
        out.push_back({Kind::kStructure, r, "value at offset " + str(offset) + " runs past the used payload"});
      }
    }
    return out;
  }

  const auto &f = cd.fixLenCol;
  if (f.nullBitmapLen < BitmapLen(rowsAlloc)) {
    out.push_back({Kind::kStructure, -1, "nullBitmapLen " + str(f.nullBitmapLen) + " is below BitmapLen(rowsAlloc) (" +
                                             str(BitmapLen(rowsAlloc)) + ")"});
  }
  checkBuffer(out, f.nullBitmap, f.nullBitmapLen, BitmapLen(rowsAlloc), "nullBitmap");
  if (column.colMeta.type == TSDB_DATA_TYPE_NULL) {
    if (column.colMeta.bytes != 0) {
      out.push_back({Kind::kStructure, -1, "a NULL-typed column has bytes " + str(column.colMeta.bytes) + ", not 0"});
    }
    return out;
  }
  int64_t dataNeeded = rowsAlloc * column.colMeta.bytes;
  if (column.colMeta.bytes < 0) {
    out.push_back({Kind::kStructure, -1, "bytes " + str(column.colMeta.bytes) + " is negative"});
  } else if (f.dataLen < dataNeeded) {
    out.push_back({Kind::kStructure, -1,
                   "dataLen " + str(f.dataLen) + " is below rowsAlloc x bytes (" + str(dataNeeded) + ")"});
  } else {
    checkBuffer(out, f.data, f.dataLen, dataNeeded, "data");
  }
  return out;
}

std::vector<Violation> checkScalarResult(const SUdfDataBlock &block, const SUdfColumn &result,
                                         ResultBefore before, bool strictNulls, bool declaredWidths) {
  std::vector<Violation> out = checkColumnStructure(result);
  bool readable = out.empty();
  for (Violation &v : checkResultAsPassed(block, result, before)) out.push_back(std::move(v));
  if (before.hasNull && !result.hasNull) {
    out.push_back({Kind::kContract, -1, "hasNull was true before the call and is false after it"});
  }
  if (!readable) return out;

  bool anyNull = false;
  int32_t rows = result.colData.numOfRows < block.numOfRows ? result.colData.numOfRows : block.numOfRows;
  for (int32_t r = 0; r < result.colData.numOfRows; ++r) {
    bool resultNull = udfColDataIsNull(&result, r);
    // A stored JSON null reads as null but is a value: it does not set hasNull.
    bool markedNull = IS_VAR_DATA_TYPE(result.colMeta.type) ? udfColDataIsNull_var(&result, r) : resultNull;
    anyNull |= markedNull;
    if (r >= rows || resultNull) continue;
    if (IS_VAR_DATA_TYPE(result.colMeta.type) && result.colData.varLenCol.payloadLen == 0) {
      out.push_back({Kind::kContract, r, "the row was never written"});
      continue;
    }
    for (int32_t j = 0; strictNulls && j < block.numOfCols; ++j) {
      if (udfColDataIsNull(block.udfCols[j], r)) {
        out.push_back({Kind::kContract, r, "argument " + str(j + 1) + " is null but the result is not"});
        break;
      }
    }
  }
  if (anyNull && !result.hasNull) {
    out.push_back({Kind::kContract, -1, "a row is null but hasNull is false"});
  }
  if (declaredWidths) {
    std::vector<Violation> wide = checkDeclaredWidth(result);
    out.insert(out.end(), wide.begin(), wide.end());
  }
  return out;
}

std::vector<Violation> checkDeclaredWidth(const SUdfColumn &column) {
  std::vector<Violation> out;
  int16_t type = column.colMeta.type;
  int64_t bytes = column.colMeta.bytes;
  if (!IS_VAR_DATA_TYPE(type) || type == TSDB_DATA_TYPE_JSON || bytes <= static_cast<int64_t>(VARSTR_HEADER_SIZE)) {
    return out;
  }
  const auto &v = column.colData.varLenCol;
  int64_t widest = bytes - static_cast<int64_t>(VARSTR_HEADER_SIZE);
  for (int32_t r = 0; r < column.colData.numOfRows; ++r) {
    int32_t offset = v.varOffsets[r];
    if (offset < 0 || v.payloadLen == 0) continue;
    int64_t length = varDataLen(v.payload + offset);
    if (length > widest) {
      const TypeRow *row = typeRowOf(type);
      bool nchar = row != nullptr && row->form == Form::kUcs4;  // four bytes a character
      out.push_back({Kind::kContract, r,
                     "the value is " + (nchar ? str(length / 4) + " characters" : str(length) + " bytes") +
                         " long, wider than the column's declared " +
                         (nchar ? str(widest / 4) + " characters" : str(widest) + " bytes") + " (bytes " + str(bytes) +
                         ")"});
    }
  }
  return out;
}

std::vector<Violation> checkColumnBuffers(const SUdfColumn &column) {
  std::vector<Violation> out;
  const SUdfColumnData &cd = column.colData;
  auto one = [&out](const void *buffer, int64_t length, const char *name) {
    if (buffer != nullptr && length > 0 &&
        static_cast<int64_t>(malloc_usable_size(const_cast<void *>(buffer))) < length) {
      out.push_back({Kind::kStructure, -1, std::string(name) + " is smaller than its recorded length " + str(length)});
    }
  };
  if (IS_VAR_DATA_TYPE(column.colMeta.type)) {
    one(cd.varLenCol.varOffsets, cd.varLenCol.varOffsetsLen, "varOffsets");
    one(cd.varLenCol.payload, cd.varLenCol.payloadAllocLen, "payload");
  } else {
    one(cd.fixLenCol.nullBitmap, cd.fixLenCol.nullBitmapLen, "nullBitmap");
    one(cd.fixLenCol.data, cd.fixLenCol.dataLen, "data");
  }
  return out;
}

namespace {

// The bytes a host-built argument column holds in its two buffers.
int64_t firstBufferLen(const SUdfColumn &c) {
  return IS_VAR_DATA_TYPE(c.colMeta.type) ? c.colData.varLenCol.varOffsetsLen : c.colData.fixLenCol.nullBitmapLen;
}
int64_t secondBufferLen(const SUdfColumn &c) {
  return IS_VAR_DATA_TYPE(c.colMeta.type) ? c.colData.varLenCol.payloadLen : c.colData.fixLenCol.dataLen;
}
const char *firstBuffer(const SUdfColumn &c) {
  return IS_VAR_DATA_TYPE(c.colMeta.type) ? reinterpret_cast<const char *>(c.colData.varLenCol.varOffsets)
                                          : c.colData.fixLenCol.nullBitmap;
}
const char *secondBuffer(const SUdfColumn &c) {
  return IS_VAR_DATA_TYPE(c.colMeta.type) ? c.colData.varLenCol.payload : c.colData.fixLenCol.data;
}

std::string copyOf(const char *buffer, int64_t length) {
  return buffer == nullptr || length <= 0 ? std::string() : std::string(buffer, static_cast<size_t>(length));
}

bool sameMeta(const SUdfColumnMeta &a, const SUdfColumnMeta &b) {
  return a.type == b.type && a.bytes == b.bytes && a.precision == b.precision && a.scale == b.scale;
}

std::string metaText(const SUdfColumnMeta &m) {
  return "type " + str(m.type) + ", bytes " + str(m.bytes) + ", precision " + str(m.precision) + ", scale " +
         str(m.scale);
}

// The record fields of an argument column, compared one by one so that the
// message names the field; padding bytes are not compared.
void compareRecord(std::vector<Violation> &out, const std::string &arg, const SUdfColumn &a, const SUdfColumn &b) {
  auto field = [&](const char *name, int64_t before, int64_t after) {
    if (before != after) {
      out.push_back({Kind::kContract, -1, arg + ": the call changed " + name + " from " + str(before) + " to " +
                                              str(after)});
    }
  };
  if (!sameMeta(a.colMeta, b.colMeta)) {
    out.push_back({Kind::kContract, -1, arg + ": the call changed colMeta from " + metaText(a.colMeta) + " to " +
                                            metaText(b.colMeta)});
  }
  field("hasNull", a.hasNull, b.hasNull);
  field("numOfRows", a.colData.numOfRows, b.colData.numOfRows);
  field("rowsAlloc", a.colData.rowsAlloc, b.colData.rowsAlloc);
  bool var = IS_VAR_DATA_TYPE(a.colMeta.type);
  field(var ? "varOffsetsLen" : "nullBitmapLen", firstBufferLen(a), firstBufferLen(b));
  field(var ? "payloadLen" : "dataLen", secondBufferLen(a), secondBufferLen(b));
  if (var) field("payloadAllocLen", a.colData.varLenCol.payloadAllocLen, b.colData.varLenCol.payloadAllocLen);
  if (firstBuffer(a) != firstBuffer(b)) out.push_back({Kind::kContract, -1, arg + ": the call replaced its " +
                                                                               (var ? "varOffsets" : "nullBitmap") +
                                                                               " buffer"});
  if (secondBuffer(a) != secondBuffer(b)) out.push_back({Kind::kContract, -1, arg + ": the call replaced its " +
                                                                                 (var ? "payload" : "data") +
                                                                                 " buffer"});
}

// The first differing byte of two equally long buffers, or -1.
int64_t firstDifference(const std::string &before, const char *after) {
  if (before.empty() || std::memcmp(before.data(), after, before.size()) == 0) return -1;
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i] != after[i]) return static_cast<int64_t>(i);
  }
  return -1;
}

}  // namespace

std::vector<Violation> checkResultAsPassed(const SUdfDataBlock &block, const SUdfColumn &result,
                                           const ResultBefore &before) {
  std::vector<Violation> out;
  if (!sameMeta(result.colMeta, before.meta)) {
    out.push_back({Kind::kUnusable, -1, "the call changed the result's colMeta from " + metaText(before.meta) +
                                            " to " + metaText(result.colMeta)});
  }
  if (result.colData.numOfRows != block.numOfRows) {
    out.push_back({Kind::kUnusable, -1, "numOfRows is " + str(result.colData.numOfRows) + ", the block has " +
                                            str(block.numOfRows) + " rows"});
  }
  return out;
}

CallSnapshot::CallSnapshot(const SUdfDataBlock &block) : block_(block) {
  if (block.udfCols == nullptr) return;
  arguments_.reserve(block.numOfCols > 0 ? static_cast<size_t>(block.numOfCols) : 0);
  for (int32_t j = 0; j < block.numOfCols; ++j) {
    const SUdfColumn *c = block.udfCols[j];
    Argument arg{c, c ? *c : SUdfColumn{}, {}, {}};
    if (c != nullptr) {
      arg.buffer1 = copyOf(firstBuffer(*c), firstBufferLen(*c));
      arg.buffer2 = copyOf(secondBuffer(*c), secondBufferLen(*c));
    }
    arguments_.push_back(std::move(arg));
  }
}

std::vector<Violation> CallSnapshot::compare(const SUdfDataBlock &block) const {
  std::vector<Violation> out;
  if (block.numOfRows != block_.numOfRows) {
    out.push_back({Kind::kContract, -1, "the call changed the block's numOfRows from " + str(block_.numOfRows) +
                                            " to " + str(block.numOfRows)});
  }
  if (block.numOfCols != block_.numOfCols) {
    out.push_back({Kind::kContract, -1, "the call changed the block's numOfCols from " + str(block_.numOfCols) +
                                            " to " + str(block.numOfCols)});
  }
  if (block.udfCols != block_.udfCols) {
    out.push_back({Kind::kContract, -1, "the call replaced the block's udfCols array"});
  } else {
    for (size_t j = 0; j < arguments_.size(); ++j) {
      const Argument &arg = arguments_[j];
      std::string name = "argument " + str(static_cast<int64_t>(j) + 1);
      const SUdfColumn *now = block.udfCols[j];
      if (now != arg.pointer) {
        out.push_back({Kind::kContract, -1, name + ": the call replaced the column pointer"});
        continue;
      }
      if (now == nullptr) continue;
      compareRecord(out, name, arg.record, *now);
      // Buffers replaced or resized may no longer be what the copies describe.
      if (firstBuffer(*now) != firstBuffer(arg.record) || secondBuffer(*now) != secondBuffer(arg.record) ||
          firstBufferLen(*now) < static_cast<int64_t>(arg.buffer1.size()) ||
          secondBufferLen(*now) < static_cast<int64_t>(arg.buffer2.size())) {
        continue;
      }
      bool var = IS_VAR_DATA_TYPE(now->colMeta.type);
      if (int64_t at = firstDifference(arg.buffer1, firstBuffer(*now)); at >= 0) {
        out.push_back({Kind::kContract, -1, name + ": the call wrote to its " + (var ? "varOffsets" : "null bitmap") +
                                                " (first changed byte " + str(at) + ")"});
      }
      if (int64_t at = firstDifference(arg.buffer2, secondBuffer(*now)); at >= 0) {
        out.push_back({Kind::kContract, -1, name + ": the call wrote to its " + (var ? "payload" : "data") +
                                                " (first changed byte " + str(at) + ")"});
      }
    }
  }
  return out;
}

namespace {

// A row's value bytes; the column has passed checkColumnStructure.
std::string_view rowValue(const SUdfColumn &c, int32_t row) {
  if (IS_VAR_DATA_TYPE(c.colMeta.type)) {
    int32_t offset = c.colData.varLenCol.varOffsets[row];
    if (c.colData.varLenCol.payloadLen == 0) return {};
    const char *v = c.colData.varLenCol.payload + offset;
    int64_t size = varValueSizeWithin(c.colMeta.type, v, c.colData.varLenCol.payloadLen - offset);
    return size < 0 ? std::string_view() : std::string_view(v, static_cast<size_t>(size));
  }
  if (c.colMeta.type == TSDB_DATA_TYPE_NULL || c.colMeta.bytes <= 0) return {};
  return std::string_view(c.colData.fixLenCol.data + static_cast<int64_t>(c.colMeta.bytes) * row,
                          static_cast<size_t>(c.colMeta.bytes));
}

}  // namespace

std::vector<Violation> compareResults(const SUdfColumn &a, const SUdfColumn &b, const std::string &name,
                                      size_t limit) {
  std::vector<Violation> out;
  if (a.colData.numOfRows != b.colData.numOfRows) {
    out.push_back({Kind::kContract, -1, "numOfRows is " + str(a.colData.numOfRows) + ", in " + name + " " +
                                            str(b.colData.numOfRows)});
    return out;
  }
  if (a.colMeta.type != b.colMeta.type || a.colMeta.bytes != b.colMeta.bytes) {
    out.push_back({Kind::kContract, -1, "the result's type differs from " + name + "'s"});
    return out;
  }
  size_t differing = 0;
  for (int32_t r = 0; r < a.colData.numOfRows; ++r) {
    bool nullA = udfColDataIsNull(&a, r), nullB = udfColDataIsNull(&b, r);
    if (nullA == nullB && (nullA || rowValue(a, r) == rowValue(b, r))) continue;
    if (++differing > limit) continue;
    out.push_back({Kind::kContract, r, std::string("the value differs from what ") + name + " gives" +
                                           (nullA != nullB ? (nullA ? " (null here, not null there)"
                                                                    : " (not null here, null there)")
                                                           : "")});
  }
  if (differing > limit) {
    out.push_back({Kind::kContract, -1, str(static_cast<int64_t>(differing - limit)) + " more rows differ from what " +
                                            name + " gives"});
  }
  return out;
}

std::vector<Violation> checkResultOverruns(const SUdfColumn &result) {
  std::vector<Violation> out;
  if (udfhost_fault_overrun == nullptr) return out;
  bool var = IS_VAR_DATA_TYPE(result.colMeta.type);
  const void *first = var ? static_cast<const void *>(result.colData.varLenCol.varOffsets)
                          : static_cast<const void *>(result.colData.fixLenCol.nullBitmap);
  const void *second = var ? static_cast<const void *>(result.colData.varLenCol.payload)
                           : static_cast<const void *>(result.colData.fixLenCol.data);
  auto one = [&out](const void *buffer, const char *name) {
    int found = buffer ? udfhost_fault_overrun(buffer) : 0;
    if (found == 0) return;
    out.push_back({Violation::Kind::kStructure, -1,
                   std::string("the call wrote past the end of the result's ") + name + " buffer" +
                       (found == 2 ? ", before it grew the buffer" : "")});
  };
  one(first, var ? "varOffsets" : "nullBitmap");
  one(second, var ? "payload" : "data");
  return out;
}

}  // namespace udfhost
