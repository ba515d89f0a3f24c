// An exhausted allocator on fixed-width columns: each resize that can fail,
// and what the column holds afterwards.
#include <gtest/gtest.h>

#include <cstring>

#include "column_snapshot.h"
#include "failing_realloc.h"
#include "udfhost/column.h"

namespace {

using udfhost::Column;

const char kFour[4] = {9, 0, 0, 0};

// A full 8-row INT column with a null at row 2, so row 8 needs growth.
Column fullColumn() {
  Column c(TSDB_DATA_TYPE_INT, 4);
  for (uint32_t r = 0; r < 8; ++r) {
    EXPECT_EQ(udfColDataSet(c.get(), r, kFour, false), TSDB_CODE_SUCCESS);
  }
  udfColDataSetNull(c.get(), 2);
  c->hasNull = false;  // so that a wrong hasNull update would show
  return c;
}

TEST(FixedAllocFailure, BitmapResizeFailureLeavesTheColumnUnchanged) {
  Column c = fullColumn();
  ColumnSnapshot before = ColumnSnapshot::of(*c.get());
  {
    failing_realloc::FailNthScope failFirst(1);
    EXPECT_EQ(udfColEnsureCapacity(c.get(), 9), TSDB_CODE_OUT_OF_MEMORY);
    EXPECT_EQ(ColumnSnapshot::of(*c.get()), before);
  }
  for (bool asNull : {false, true}) {
    failing_realloc::FailNthScope failFirst(1);
    EXPECT_EQ(udfColDataSet(c.get(), 8, kFour, asNull), TSDB_CODE_OUT_OF_MEMORY);
    EXPECT_EQ(ColumnSnapshot::of(*c.get()), before);
  }
  {
    failing_realloc::FailNthScope failFirst(1);
    udfColDataSetNull(c.get(), 8);
    EXPECT_EQ(ColumnSnapshot::of(*c.get()), before);
  }
}

TEST(FixedAllocFailure, DataResizeFailureKeepsTheEnlargedBitmapOnly) {
  Column c = fullColumn();
  ColumnSnapshot before = ColumnSnapshot::of(*c.get());
  failing_realloc::FailNthScope failSecond(2);
  EXPECT_EQ(udfColDataSet(c.get(), 8, kFour, false), TSDB_CODE_OUT_OF_MEMORY);

  const auto &f = c->colData.fixLenCol;
  EXPECT_EQ(f.nullBitmapLen, BitmapLen(12));  // enlarged and recorded
  EXPECT_NE(static_cast<const void *>(f.nullBitmap), before.ptr1);
  EXPECT_EQ(f.nullBitmap[0], before.bytes1[0]);  // existing flags kept
  EXPECT_EQ(f.nullBitmap[1], 0);                 // the added byte is clear
  EXPECT_EQ(c->colData.rowsAlloc, 8);
  EXPECT_EQ(static_cast<const void *>(f.data), before.ptr2);
  EXPECT_EQ(f.dataLen, 32);
  for (int32_t r = 0; r < 8; ++r) {
    EXPECT_EQ(std::memcmp(udfColDataGetData(c.get(), r), kFour, 4), 0) << r;
  }
  EXPECT_EQ(c->colData.numOfRows, 8);
  EXPECT_FALSE(c->hasNull);
  // Invariants still hold: the larger bitmap covers the old capacity.
  EXPECT_GE(f.nullBitmapLen, BitmapLen(c->colData.rowsAlloc));
  EXPECT_GE(f.dataLen, c->colData.rowsAlloc * 4);
}

TEST(FixedAllocFailure, SetNullAfterDataFailureWritesNothing) {
  Column c = fullColumn();
  failing_realloc::FailNthScope failSecond(2);
  udfColDataSetNull(c.get(), 8);
  EXPECT_FALSE(c->hasNull);
  EXPECT_EQ(c->colData.numOfRows, 8);
  EXPECT_EQ(c->colData.rowsAlloc, 8);
}

TEST(FixedAllocFailure, TheNextCallAfterAFailureSucceeds) {
  Column c = fullColumn();
  {
    failing_realloc::FailNthScope failSecond(2);
    ASSERT_EQ(udfColDataSet(c.get(), 8, kFour, false), TSDB_CODE_OUT_OF_MEMORY);
  }
  ASSERT_EQ(udfColDataSet(c.get(), 8, kFour, false), TSDB_CODE_SUCCESS);
  EXPECT_EQ(c->colData.rowsAlloc, 12);
  EXPECT_EQ(c->colData.fixLenCol.dataLen, 48);
  EXPECT_EQ(c->colData.numOfRows, 9);
  EXPECT_TRUE(udfColDataIsNull(c.get(), 2));
  EXPECT_FALSE(udfColDataIsNull(c.get(), 8));
  for (int32_t r : {0, 1, 3, 7, 8}) {
    EXPECT_EQ(std::memcmp(udfColDataGetData(c.get(), r), kFour, 4), 0) << r;
  }
}

TEST(FixedAllocFailure, NullTypeColumnFailsOnlyOnItsBitmap) {
  Column c(TSDB_DATA_TYPE_NULL, 0);
  failing_realloc::resetCalls();
  {
    failing_realloc::FailNthScope failFirst(1);
    udfColDataSetNull(c.get(), 0);
  }
  EXPECT_EQ(c->colData.rowsAlloc, 0);
  EXPECT_FALSE(c->hasNull);
  failing_realloc::resetCalls();
  udfColDataSetNull(c.get(), 0);
  EXPECT_EQ(failing_realloc::calls(), 1);  // no data area to resize
  EXPECT_TRUE(udfColDataIsNull(c.get(), 0));
}

}  // namespace
