#include "udfhost/checker.h"

#include <malloc.h>

#include <string>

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
                                         ResultBefore before) {
  std::vector<Violation> out = checkColumnStructure(result);
  bool readable = out.empty();
  if (result.colData.numOfRows != block.numOfRows) {
    out.push_back({Kind::kContract, -1, "numOfRows is " + str(result.colData.numOfRows) + ", the block has " +
                                            str(block.numOfRows) + " rows"});
  }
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
    for (int32_t j = 0; j < block.numOfCols; ++j) {
      if (udfColDataIsNull(block.udfCols[j], r)) {
        out.push_back({Kind::kContract, r, "argument " + str(j + 1) + " is null but the result is not"});
        break;
      }
    }
  }
  if (anyNull && !result.hasNull) {
    out.push_back({Kind::kContract, -1, "a row is null but hasNull is false"});
  }
  std::vector<Violation> wide = checkDeclaredWidth(result);
  out.insert(out.end(), wide.begin(), wide.end());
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
      bool nchar = type == TSDB_DATA_TYPE_NCHAR;
      out.push_back({Kind::kContract, r,
                     "the value is " + (nchar ? str(length / 4) + " characters" : str(length) + " bytes") +
                         " long, wider than the column's declared " +
                         (nchar ? str(widest / 4) + " characters" : str(widest) + " bytes") + " (bytes " + str(bytes) +
                         ")"});
    }
  }
  return out;
}

}  // namespace udfhost
