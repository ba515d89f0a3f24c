// A deep copy of a column's fields and of the buffer bytes that hold data,
// for asserting that a failed call left the column exactly as it was.
#pragma once

#include <cstring>
#include <ostream>
#include <string>

#include "veskudf.h"

struct ColumnSnapshot {
  SUdfColumnMeta meta{};
  bool hasNull = false;
  int32_t numOfRows = 0;
  int32_t rowsAlloc = 0;
  int32_t len1 = 0, len2 = 0, len3 = 0;  // bitmap/offsets, data/payload used, payload allocated
  const void *ptr1 = nullptr, *ptr2 = nullptr;
  std::string bytes1, bytes2;

  static ColumnSnapshot of(const SUdfColumn &c) {
    ColumnSnapshot s;
    s.meta = c.colMeta;
    s.hasNull = c.hasNull;
    s.numOfRows = c.colData.numOfRows;
    s.rowsAlloc = c.colData.rowsAlloc;
    if (IS_VAR_DATA_TYPE(c.colMeta.type)) {
      const auto &v = c.colData.varLenCol;
      s.len1 = v.varOffsetsLen;
      s.len2 = v.payloadLen;
      s.len3 = v.payloadAllocLen;
      s.ptr1 = v.varOffsets;
      s.ptr2 = v.payload;
      if (v.varOffsets) s.bytes1.assign(reinterpret_cast<const char *>(v.varOffsets), v.varOffsetsLen);
      if (v.payload) s.bytes2.assign(v.payload, v.payloadLen);
    } else {
      const auto &f = c.colData.fixLenCol;
      s.len1 = f.nullBitmapLen;
      s.len2 = f.dataLen;
      s.ptr1 = f.nullBitmap;
      s.ptr2 = f.data;
      if (f.nullBitmap) s.bytes1.assign(f.nullBitmap, f.nullBitmapLen);
      // Only the values of non-null rows: other data bytes are never written.
      if (f.data && c.colMeta.bytes > 0) {
        for (int32_t r = 0; r < c.colData.numOfRows; ++r) {
          if (!udfColDataIsNull_f(&c, r)) s.bytes2.append(f.data + r * c.colMeta.bytes, c.colMeta.bytes);
        }
      }
    }
    return s;
  }

  bool operator==(const ColumnSnapshot &o) const {
    return meta.type == o.meta.type && meta.bytes == o.meta.bytes && hasNull == o.hasNull &&
           numOfRows == o.numOfRows && rowsAlloc == o.rowsAlloc && len1 == o.len1 && len2 == o.len2 &&
           len3 == o.len3 && ptr1 == o.ptr1 && ptr2 == o.ptr2 && bytes1 == o.bytes1 && bytes2 == o.bytes2;
  }

  friend std::ostream &operator<<(std::ostream &os, const ColumnSnapshot &s) {
    return os << "{type " << s.meta.type << ", hasNull " << s.hasNull << ", rows " << s.numOfRows << ", alloc "
              << s.rowsAlloc << ", lens " << s.len1 << "/" << s.len2 << "/" << s.len3 << ", ptrs " << s.ptr1
              << "/" << s.ptr2 << "}";
  }
};
