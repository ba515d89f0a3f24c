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

namespace {

// The null flags of rows 8k .. 8k+7 of an argument column, as one byte.
uint8_t nullByte(const SUdfColumn &arg, int32_t firstRow, int32_t rows) {
  if (!IS_VAR_DATA_TYPE(arg.colMeta.type)) {
    return static_cast<uint8_t>(arg.colData.fixLenCol.nullBitmap[firstRow >> 3]);
  }
  const int32_t *offsets = arg.colData.varLenCol.varOffsets + firstRow;
  const char *payload = arg.colData.varLenCol.payload;
  bool json = arg.colMeta.type == TSDB_DATA_TYPE_JSON;
  uint8_t bits = 0;
  for (int32_t k = 0; k < rows; ++k) {
    bool null = offsets[k] == -1 || (json && payload[offsets[k]] == TSDB_DATA_TYPE_NULL);
    bits |= static_cast<uint8_t>(null) << (7 - k);
  }
  return bits;
}

}  // namespace

void helperFreeDup(const SUdfDataBlock &block, SUdfColumn &result) {
  const int32_t rows = block.numOfRows;
  const int32_t capacity = grownCapacity(rows);
  SUdfColumnData &cd = result.colData;
  cd.rowsAlloc = capacity;
  cd.fixLenCol.nullBitmapLen = BitmapLen(capacity);
  cd.fixLenCol.nullBitmap = static_cast<char *>(std::malloc(cd.fixLenCol.nullBitmapLen));
  cd.fixLenCol.dataLen = capacity * 4;
  cd.fixLenCol.data = static_cast<char *>(std::malloc(cd.fixLenCol.dataLen));

  uint8_t *bitmap = reinterpret_cast<uint8_t *>(cd.fixLenCol.nullBitmap);
  int32_t *data = reinterpret_cast<int32_t *>(cd.fixLenCol.data);
  bool anyNull = false;
  for (int32_t first = 0; first < rows; first += 8) {
    int32_t inByte = rows - first < 8 ? rows - first : 8;
    uint8_t nulls = 0;
    for (int32_t j = 0; j < block.numOfCols; ++j) nulls |= nullByte(*block.udfCols[j], first, inByte);
    if (inByte < 8) nulls &= static_cast<uint8_t>(0xFF00 >> inByte);  // flags past the last row stay clear
    bitmap[first >> 3] = nulls;
    anyNull |= nulls != 0;
  }
  std::memset(bitmap + BitmapLen(rows), 0, cd.fixLenCol.nullBitmapLen - BitmapLen(rows));
  for (int32_t i = 0; i < rows; ++i) data[i] = 2;  // null rows' bytes are unspecified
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
