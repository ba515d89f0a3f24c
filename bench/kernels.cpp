#include "kernels.h"

#include <cstdlib>
#include <cstring>

namespace bench {

int32_t grownCapacity(int32_t rows) {
  if (rows == 0) return 0;
  int32_t capacity = 8;
  while (capacity < rows) capacity = static_cast<int32_t>(capacity * UDF_MEMORY_EXP_GROWTH);
  return capacity;
}

void helperFreeDup(const SUdfDataBlock &block, SUdfColumn &result) {
  const int32_t rows = block.numOfRows;
  const int32_t capacity = grownCapacity(rows);
  SUdfColumnData &cd = result.colData;
  cd.rowsAlloc = capacity;
  cd.fixLenCol.nullBitmapLen = BitmapLen(capacity);
  cd.fixLenCol.nullBitmap = static_cast<char *>(std::calloc(cd.fixLenCol.nullBitmapLen, 1));
  cd.fixLenCol.dataLen = capacity * 4;
  cd.fixLenCol.data = static_cast<char *>(std::malloc(cd.fixLenCol.dataLen));

  // What a row procedure written by hand does: the same per-row test of each
  // argument in order, with every column's layout known up front.
  struct Arg {
    const uint8_t *bitmap;
    const int32_t *offsets;
    const char *payload;
    int kind;  // 0 fixed, 1 variable-length, 2 JSON
  };
  Arg args[64];
  const int32_t numOfArgs = block.numOfCols < 64 ? block.numOfCols : 64;
  for (int32_t j = 0; j < numOfArgs; ++j) {
    const SUdfColumn &c = *block.udfCols[j];
    args[j].kind = !IS_VAR_DATA_TYPE(c.colMeta.type) ? 0 : c.colMeta.type == TSDB_DATA_TYPE_JSON ? 2 : 1;
    args[j].bitmap = reinterpret_cast<const uint8_t *>(c.colData.fixLenCol.nullBitmap);
    args[j].offsets = c.colData.varLenCol.varOffsets;
    args[j].payload = c.colData.varLenCol.payload;
  }
  uint8_t *bitmap = reinterpret_cast<uint8_t *>(cd.fixLenCol.nullBitmap);
  int32_t *data = reinterpret_cast<int32_t *>(cd.fixLenCol.data);
  bool anyNull = false;
  for (int32_t i = 0; i < rows; ++i) {
    bool null = false;
    for (int32_t j = 0; j < numOfArgs && !null; ++j) {
      const Arg &a = args[j];
      if (a.kind == 0) {
        null = (a.bitmap[i >> 3] >> (7 - (i & 7))) & 1;
      } else {
        int32_t offset = a.offsets[i];
        null = offset == -1 || (a.kind == 2 && a.payload[offset] == TSDB_DATA_TYPE_NULL);
      }
    }
    if (null) {
      bitmap[i >> 3] |= static_cast<uint8_t>(0x80u >> (i & 7));
      anyNull = true;
    } else {
      data[i] = 2;
    }
  }
  result.hasNull |= anyNull;
  cd.numOfRows = rows;
}

bool sameResult(const SUdfColumn &a, const SUdfColumn &b) {
  const SUdfColumnData &x = a.colData, &y = b.colData;
  if (x.numOfRows != y.numOfRows || x.rowsAlloc != y.rowsAlloc || a.hasNull != b.hasNull ||
      x.fixLenCol.nullBitmapLen != y.fixLenCol.nullBitmapLen || x.fixLenCol.dataLen != y.fixLenCol.dataLen ||
      std::memcmp(x.fixLenCol.nullBitmap, y.fixLenCol.nullBitmap, BitmapLen(x.rowsAlloc)) != 0) {
    return false;
  }
  for (int32_t r = 0; r < x.numOfRows; ++r) {
    if (!udfColDataIsNull(&a, r) && std::memcmp(udfColDataGetData(&a, r), udfColDataGetData(&b, r), 4) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace bench
