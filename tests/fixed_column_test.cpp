// The column helpers on fixed-width columns: growth, flags, values, counts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <span>
#include <stdexcept>

#include "column_snapshot.h"
#include "failing_realloc.h"
#include "udfhost/column.h"

namespace {

using udfhost::Column;

const char kFour[4] = {1, 2, 3, 4};

int32_t setRow(Column &c, uint32_t row, const char *value) {
  return udfColDataSet(c.get(), row, value, false);
}

// A column the host pre-sized: buffers of `capacity` rows filled with `fill`.
Column presized(int16_t type, int32_t bytes, int32_t capacity, int32_t numOfRows, unsigned char fill) {
  Column c(type, bytes);
  auto &f = c->colData.fixLenCol;
  f.nullBitmapLen = BitmapLen(capacity);
  f.nullBitmap = static_cast<char *>(std::malloc(f.nullBitmapLen));
  std::memset(f.nullBitmap, fill, f.nullBitmapLen);
  if (bytes > 0) {
    f.dataLen = capacity * bytes;
    f.data = static_cast<char *>(std::malloc(f.dataLen));
    std::memset(f.data, fill, f.dataLen);
  }
  c->colData.rowsAlloc = capacity;
  c->colData.numOfRows = numOfRows;
  return c;
}

TEST(FixedGrowth, AppendingRowsFollowsTheCapacitySequence) {
  Column c(TSDB_DATA_TYPE_INT, 4);
  struct Step {
    uint32_t row;
    int32_t rowsAlloc, bitmapLen, dataLen;
  } steps[] = {{0, 8, 1, 32},   {7, 8, 1, 32},   {8, 12, 2, 48},  {11, 12, 2, 48},
               {12, 18, 3, 72}, {17, 18, 3, 72}, {18, 27, 4, 108}, {19, 27, 4, 108}};
  uint32_t next = 0;
  for (const Step &s : steps) {
    for (; next <= s.row; ++next) {
      ASSERT_EQ(setRow(c, next, kFour), TSDB_CODE_SUCCESS);
    }
    EXPECT_EQ(c->colData.rowsAlloc, s.rowsAlloc) << "row " << s.row;
    EXPECT_EQ(c->colData.fixLenCol.nullBitmapLen, s.bitmapLen) << "row " << s.row;
    EXPECT_EQ(c->colData.fixLenCol.dataLen, s.dataLen) << "row " << s.row;
    EXPECT_EQ(c->colData.numOfRows, static_cast<int32_t>(s.row) + 1);
  }
  for (int32_t r = 0; r < 20; ++r) {
    EXPECT_FALSE(udfColDataIsNull(c.get(), r));
    EXPECT_EQ(std::memcmp(udfColDataGetData(c.get(), r), kFour, 4), 0);
  }
  EXPECT_FALSE(c->hasNull);
}

TEST(FixedGrowth, CapacityGrowsFromTheCurrentCapacityOrTheFloor) {
  struct Case {
    int32_t rowsAlloc;  // pre-sized capacity, 0 for an empty column
    uint32_t row;       // row written
    int32_t expected;
  } cases[] = {
      {0, 0, 8},      // floor
      {5, 5, 8},      // below the floor grows to it
      {9, 9, 13},     // 13.5 truncated
      {0, 100, 135},  // one call through 8, 12, 18, 27, 40, 60, 90, 135
      {8, 7, 8},      // fits: unchanged
      {1531, 1531, 2296},
  };
  for (const Case &k : cases) {
    Column c = k.rowsAlloc ? presized(TSDB_DATA_TYPE_INT, 4, k.rowsAlloc, 0, 0) : Column(TSDB_DATA_TYPE_INT, 4);
    ASSERT_EQ(setRow(c, k.row, kFour), TSDB_CODE_SUCCESS);
    EXPECT_EQ(c->colData.rowsAlloc, k.expected) << k.rowsAlloc << " -> row " << k.row;
    EXPECT_EQ(c->colData.fixLenCol.nullBitmapLen, BitmapLen(k.expected));
    EXPECT_EQ(c->colData.fixLenCol.dataLen, 4 * k.expected);
    EXPECT_EQ(c->colData.numOfRows, static_cast<int32_t>(k.row) + 1);
  }
}

TEST(FixedGrowth, RowsSkippedByGrowthReadAsNotNull) {
  Column c(TSDB_DATA_TYPE_INT, 4);
  ASSERT_EQ(setRow(c, 100, kFour), TSDB_CODE_SUCCESS);
  EXPECT_EQ(c->colData.numOfRows, 101);
  for (int32_t r = 0; r < 100; ++r) {
    EXPECT_FALSE(udfColDataIsNull(c.get(), r)) << r;
  }
}

TEST(FixedGrowth, EnoughCapacityChangesNothing) {
  Column c = presized(TSDB_DATA_TYPE_INT, 4, 12, 3, 0xAB);
  ColumnSnapshot before = ColumnSnapshot::of(*c.get());
  failing_realloc::resetCalls();
  for (int32_t n : {-5, 0, 1, 12}) {
    EXPECT_EQ(udfColEnsureCapacity(c.get(), n), TSDB_CODE_SUCCESS);
  }
  EXPECT_EQ(failing_realloc::calls(), 0);
  EXPECT_EQ(ColumnSnapshot::of(*c.get()), before);
}

TEST(FixedGrowth, ClearsOnlyFlagBytesWithoutExistingRows) {
  // Stale flags everywhere; rows below numOfRows exist. Bytes that hold an
  // existing row keep their flags, every other byte is cleared.
  struct Case {
    int32_t capacity, numOfRows, newCapacity;
    const char *expected;  // flag bytes after growth, 'F' = 0xFF kept, '0' = cleared
  } cases[] = {
      {16, 3, 17, "F00"},   // byte 0 holds rows 0-2 (and stale 3-7), byte 1 stale
      {16, 9, 17, "FF0"},   // row 8 lives in byte 1
      {16, 0, 17, "000"},   // nothing exists
      {16, 16, 17, "FF0"},  // full: only the added byte
      {5, 5, 6, "F"},        // grows 5 -> 8 within one byte
  };
  for (const Case &k : cases) {
    Column c = presized(TSDB_DATA_TYPE_INT, 4, k.capacity, k.numOfRows, 0xFF);
    ASSERT_EQ(udfColEnsureCapacity(c.get(), k.newCapacity), TSDB_CODE_SUCCESS);
    const auto &f = c->colData.fixLenCol;
    ASSERT_EQ(f.nullBitmapLen, static_cast<int32_t>(std::strlen(k.expected))) << k.capacity << "/" << k.numOfRows;
    for (int32_t i = 0; i < f.nullBitmapLen; ++i) {
      unsigned char want = k.expected[i] == 'F' ? 0xFF : 0x00;
      EXPECT_EQ(static_cast<unsigned char>(f.nullBitmap[i]), want)
          << "capacity " << k.capacity << " rows " << k.numOfRows << " byte " << i;
    }
    // The data area is not zeroed: existing bytes survive the move.
    EXPECT_EQ(static_cast<unsigned char>(f.data[0]), 0xFF);
    EXPECT_EQ(c->colData.numOfRows, k.numOfRows);
  }
}

TEST(FixedGrowth, RequestsPastTheLimitsFailBeforeAnyResize) {
  struct Case {
    int16_t type;
    int32_t bytes;
    int32_t newCapacity;
  } cases[] = {
      {TSDB_DATA_TYPE_NULL, 0, 1485738817},   // past the last capacity reachable from 8
      {TSDB_DATA_TYPE_NULL, 0, INT32_MAX},
      {TSDB_DATA_TYPE_INT, 4, 600000000},     // data area above 2^31 - 1 bytes
      {TSDB_DATA_TYPE_SMALLINT, 2, 1485738816},
      {TSDB_DATA_TYPE_BIGINT, 8, 300000000},
      {TSDB_DATA_TYPE_INT, -4, 9},            // a negative width has no data area size
  };
  for (const Case &k : cases) {
    Column c(k.type, k.bytes);
    failing_realloc::resetCalls();
    EXPECT_EQ(udfColEnsureCapacity(c.get(), k.newCapacity), TSDB_CODE_OUT_OF_MEMORY) << k.newCapacity;
    EXPECT_EQ(failing_realloc::calls(), 0) << "resized for " << k.newCapacity;
    EXPECT_EQ(ColumnSnapshot::of(*c.get()), ColumnSnapshot::of(*Column(k.type, k.bytes).get()));
  }
}

TEST(FixedGrowth, TheLastReachableCapacityIsRequested) {
  // Do not allocate 185 MB: a failing realloc proves the request was tried.
  Column c(TSDB_DATA_TYPE_NULL, 0);
  failing_realloc::FailAllScope failAll;
  failing_realloc::resetCalls();
  EXPECT_EQ(udfColEnsureCapacity(c.get(), 1485738816), TSDB_CODE_OUT_OF_MEMORY);
  EXPECT_EQ(failing_realloc::calls(), 1);
}

TEST(FixedRows, RowIndexesWhoseSuccessorOverflowsWriteNothing) {
  Column c = presized(TSDB_DATA_TYPE_INT, 4, 8, 2, 0);
  ColumnSnapshot before = ColumnSnapshot::of(*c.get());
  for (uint32_t row : {uint32_t{INT32_MAX}, uint32_t{INT32_MAX} + 1, UINT32_MAX}) {
    EXPECT_LT(udfColDataSet(c.get(), row, kFour, false), 0) << row;
    EXPECT_LT(udfColDataSet(c.get(), row, nullptr, true), 0) << row;
  }
  for (int32_t row : {-1, -8, INT32_MIN, INT32_MAX}) {
    udfColDataSetNull(c.get(), row);
  }
  EXPECT_EQ(ColumnSnapshot::of(*c.get()), before);
}

TEST(FixedRows, NullThenValueClearsTheFlagButKeepsHasNull) {
  Column c(TSDB_DATA_TYPE_INT, 4);
  udfColDataSetNull(c.get(), 3);
  EXPECT_TRUE(udfColDataIsNull(c.get(), 3));
  EXPECT_TRUE(c->hasNull);
  EXPECT_EQ(c->colData.numOfRows, 4);
  for (int32_t r = 0; r < 3; ++r) EXPECT_FALSE(udfColDataIsNull(c.get(), r));

  ASSERT_EQ(setRow(c, 3, kFour), TSDB_CODE_SUCCESS);
  EXPECT_FALSE(udfColDataIsNull(c.get(), 3));
  EXPECT_EQ(std::memcmp(udfColDataGetData(c.get(), 3), kFour, 4), 0);
  EXPECT_TRUE(c->hasNull);
}

TEST(FixedRows, NullKeepsTheValueBytesAndIsNullFlagOnly) {
  Column c(TSDB_DATA_TYPE_INT, 4);
  ASSERT_EQ(setRow(c, 0, kFour), TSDB_CODE_SUCCESS);
  ASSERT_EQ(setRow(c, 1, kFour), TSDB_CODE_SUCCESS);
  udfColDataSetNull(c.get(), 0);
  EXPECT_EQ(std::memcmp(c->colData.fixLenCol.data, kFour, 4), 0);
  EXPECT_TRUE(udfColDataIsNull(c.get(), 0));
  EXPECT_FALSE(udfColDataIsNull(c.get(), 1));
  // isNull true marks the row like udfColDataSetNull and counts it.
  EXPECT_EQ(udfColDataSet(c.get(), 9, kFour, true), TSDB_CODE_SUCCESS);
  EXPECT_TRUE(udfColDataIsNull(c.get(), 9));
  EXPECT_EQ(c->colData.numOfRows, 10);
}

TEST(FixedRows, RowCountOnlyGrows) {
  Column c(TSDB_DATA_TYPE_INT, 4);
  udfColDataSetNull(c.get(), 5);
  EXPECT_EQ(c->colData.numOfRows, 6);
  udfColDataSetNull(c.get(), 2);
  ASSERT_EQ(setRow(c, 1, kFour), TSDB_CODE_SUCCESS);
  EXPECT_EQ(c->colData.numOfRows, 6);
  ASSERT_EQ(setRow(c, 6, kFour), TSDB_CODE_SUCCESS);
  EXPECT_EQ(c->colData.numOfRows, 7);
}

TEST(FixedValues, CopyExactlyTheColumnWidth) {
  for (int32_t width : {1, 2, 3, 4, 5, 8, 16}) {
    Column c(TSDB_DATA_TYPE_VARBINARY, width);  // fixed-width despite its name
    char value[16];
    for (int i = 0; i < 16; ++i) value[i] = static_cast<char>(0x10 + i);
    for (uint32_t r = 0; r < 3; ++r) {
      value[0] = static_cast<char>(r);
      ASSERT_EQ(udfColDataSet(c.get(), r, value, false), TSDB_CODE_SUCCESS);
    }
    const char *data = c->colData.fixLenCol.data;
    for (int32_t r = 0; r < 3; ++r) {
      EXPECT_EQ(udfColDataGetData(c.get(), r), data + width * r);
      EXPECT_EQ(data[width * r], static_cast<char>(r)) << "width " << width;
      EXPECT_EQ(std::memcmp(data + width * r + 1, value + 1, width - 1), 0) << "width " << width;
    }
  }
}

// The inline append stores what appendFixed stores, through growth, nulls
// between and a row whose null flag is already set; of another width it
// refuses and changes nothing.
TEST(FixedValues, AppendValueStoresWhatAppendFixedWould) {
  Column inline_(TSDB_DATA_TYPE_BIGINT, 8), general(TSDB_DATA_TYPE_BIGINT, 8);
  for (int64_t r = 0; r < 100; ++r) {
    if (r % 7 == 3) {
      inline_.appendNull();
      general.appendNull();
      continue;
    }
    int64_t value = r * 1000003 - 7;
    inline_.appendValue(value);
    general.appendFixed(std::span<const char>(reinterpret_cast<const char *>(&value), sizeof value));
  }
  // A row written again after the count was taken back: its flag is set.
  for (Column *c : {&inline_, &general}) c->get()->colData.numOfRows = 3;
  int64_t again = 42;
  inline_.appendValue(again);
  general.appendFixed(std::span<const char>(reinterpret_cast<const char *>(&again), sizeof again));
  EXPECT_FALSE(udfColDataIsNull(inline_.get(), 3));
  const SUdfColumnData &a = inline_->colData, &b = general->colData;
  EXPECT_EQ(inline_->hasNull, general->hasNull);
  ASSERT_EQ(a.numOfRows, b.numOfRows);
  ASSERT_EQ(a.rowsAlloc, b.rowsAlloc);
  ASSERT_EQ(a.fixLenCol.nullBitmapLen, b.fixLenCol.nullBitmapLen);
  EXPECT_EQ(std::memcmp(a.fixLenCol.nullBitmap, b.fixLenCol.nullBitmap, a.fixLenCol.nullBitmapLen), 0);
  ASSERT_EQ(a.fixLenCol.dataLen, b.fixLenCol.dataLen);
  for (int32_t r = 0; r < 100; ++r) {  // a null row's bytes are whatever growth left
    if (r == 3 || r % 7 != 3) {
      EXPECT_EQ(std::memcmp(a.fixLenCol.data + 8 * r, b.fixLenCol.data + 8 * r, 8), 0) << r;
    }
  }

  ColumnSnapshot before = ColumnSnapshot::of(*inline_.get());
  EXPECT_THROW(inline_.appendValue(int32_t{1}), std::invalid_argument);
  EXPECT_EQ(ColumnSnapshot::of(*inline_.get()), before);
}

TEST(NullTypeColumn, GrowsOnlyItsBitmapAndKeepsFlags) {
  Column c(TSDB_DATA_TYPE_NULL, 0);
  udfColDataSetNull(c.get(), 2);
  ASSERT_EQ(udfColDataSet(c.get(), 4, kFour, false), TSDB_CODE_SUCCESS);
  udfColDataSetNull(c.get(), 40);  // grows 8 -> 12 -> ... -> 60
  EXPECT_EQ(c->colData.rowsAlloc, 60);
  EXPECT_EQ(c->colData.fixLenCol.nullBitmapLen, BitmapLen(60));
  EXPECT_EQ(c->colData.fixLenCol.data, nullptr);
  EXPECT_EQ(c->colData.fixLenCol.dataLen, 0);
  EXPECT_TRUE(udfColDataIsNull(c.get(), 2));
  EXPECT_FALSE(udfColDataIsNull(c.get(), 4));
  EXPECT_TRUE(udfColDataIsNull(c.get(), 40));
  EXPECT_EQ(c->colData.numOfRows, 41);
}

TEST(NullTypeColumn, ZeroWidthColumnsOfOtherTypesKeepTheirDataPointer) {
  // realloc(p, 0) would free the area; a zero-width column has none to grow.
  Column c = presized(TSDB_DATA_TYPE_BOOL, 0, 8, 8, 0);
  c->colData.fixLenCol.data = static_cast<char *>(std::malloc(1));
  char *data = c->colData.fixLenCol.data;
  ASSERT_EQ(udfColDataSet(c.get(), 8, kFour, false), TSDB_CODE_SUCCESS);
  EXPECT_EQ(c->colData.fixLenCol.data, data);
  EXPECT_EQ(c->colData.rowsAlloc, 12);
}

}  // namespace
