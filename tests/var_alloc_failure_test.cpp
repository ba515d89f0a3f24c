// An exhausted allocator on variable-length columns: the offsets resize and
// the payload resize, and what each leaves behind.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "column_snapshot.h"
#include "failing_realloc.h"
#include "udfhost/column.h"
#include "values.h"

namespace {

using udfhost::Column;

// Eight rows of 4-byte values: offsets full, payload 32 of 40 bytes.
Column fullColumn(int16_t type) {
  Column c(type, 0);
  std::string value = type == TSDB_DATA_TYPE_JSON ? jsonString("z") : varValue("zz");
  for (uint32_t r = 0; r < 8; ++r) {
    EXPECT_EQ(udfColDataSet(c.get(), r, value.data(), false), TSDB_CODE_SUCCESS);
  }
  return c;
}

TEST(VarAllocFailure, OffsetsResizeFailureLeavesTheColumnUnchanged) {
  for (int16_t type : {TSDB_DATA_TYPE_VARCHAR, TSDB_DATA_TYPE_JSON}) {
    Column c = fullColumn(type);
    ColumnSnapshot before = ColumnSnapshot::of(*c.get());
    std::string value = varValue("abc");
    failing_realloc::FailNthScope failFirst(1);
    EXPECT_EQ(udfColEnsureCapacity(c.get(), 9), TSDB_CODE_OUT_OF_MEMORY);
    if (type != TSDB_DATA_TYPE_JSON) {
      failing_realloc::failNth(1);
      EXPECT_EQ(udfColDataSet(c.get(), 8, value.data(), false), TSDB_CODE_OUT_OF_MEMORY);
    }
    failing_realloc::failNth(1);
    udfColDataSetNull(c.get(), 8);
    EXPECT_EQ(ColumnSnapshot::of(*c.get()), before) << "type " << type;
  }
}

TEST(VarAllocFailure, PayloadResizeFailureAfterGrowthLeavesTheNewRowAtOffsetZero) {
  Column c = fullColumn(TSDB_DATA_TYPE_VARCHAR);
  ColumnSnapshot before = ColumnSnapshot::of(*c.get());
  std::string big = varValue(std::string(20, 'b'));  // needs more than the 40 bytes allocated
  failing_realloc::FailNthScope failSecond(2);       // offsets grow, payload fails
  EXPECT_EQ(udfColDataSet(c.get(), 8, big.data(), false), TSDB_CODE_OUT_OF_MEMORY);
  const auto &v = c->colData.varLenCol;
  EXPECT_EQ(c->colData.rowsAlloc, 12);
  EXPECT_EQ(v.varOffsetsLen, 48);
  EXPECT_EQ(v.varOffsets[8], 0);
  EXPECT_FALSE(udfColDataIsNull(c.get(), 8));
  EXPECT_EQ(v.payload, before.ptr2);
  EXPECT_EQ(v.payloadLen, before.len2);
  EXPECT_EQ(v.payloadAllocLen, before.len3);
  EXPECT_EQ(std::string(v.payload, v.payloadLen), before.bytes2);
  EXPECT_EQ(c->colData.numOfRows, 8);
}

TEST(VarAllocFailure, PayloadResizeFailureKeepsAnOverwrittenRowsOldValue) {
  Column c = fullColumn(TSDB_DATA_TYPE_VARCHAR);
  ColumnSnapshot before = ColumnSnapshot::of(*c.get());
  std::string big = varValue(std::string(20, 'b'));
  {
    failing_realloc::FailNthScope failFirst(1);  // only the payload needs to grow
    EXPECT_EQ(udfColDataSet(c.get(), 3, big.data(), false), TSDB_CODE_OUT_OF_MEMORY);
  }
  EXPECT_EQ(ColumnSnapshot::of(*c.get()), before);
  EXPECT_EQ(c->colData.varLenCol.varOffsets[3], 12);
  // Recovery: the same store succeeds once memory is back.
  ASSERT_EQ(udfColDataSet(c.get(), 3, big.data(), false), TSDB_CODE_SUCCESS);
  EXPECT_EQ(c->colData.varLenCol.varOffsets[3], 32);
  EXPECT_EQ(c->colData.varLenCol.payloadAllocLen, 60);
  EXPECT_EQ(std::string(udfColDataGetData(c.get(), 3), big.size()), big);
}

TEST(VarAllocFailure, PrefixedAppendThatCannotGrowThrowsAndLeavesTheColumnUnchanged) {
  // The offsets' growth fails, or (a value past the payload's room) the
  // payload's after the offsets grew.
  for (auto [size, failing] : {std::pair<size_t, int>{2, 1}, {20, 1}, {20, 2}}) {
    Column c = fullColumn(TSDB_DATA_TYPE_VARCHAR);
    ColumnSnapshot before = ColumnSnapshot::of(*c.get());
    {
      failing_realloc::FailNthScope fail(failing);
      EXPECT_THROW(c.appendPrefixed(std::string(size, 'p')), std::bad_alloc);
    }
    EXPECT_EQ(c->colData.numOfRows, 8);
    EXPECT_EQ(c->colData.varLenCol.payloadLen, before.len2);
    EXPECT_EQ(std::string(c->colData.varLenCol.payload, c->colData.varLenCol.payloadLen), before.bytes2);
    c.appendPrefixed("ok");
    EXPECT_EQ(std::string(udfColDataGetData(c.get(), 8), 4), varValue("ok"));
  }
}

TEST(VarAllocFailure, RoomForAValueThatCannotGrowThrowsAndLeavesTheColumnUnchanged) {
  for (auto [size, failing] : {std::pair<size_t, int>{2, 1}, {20, 1}, {20, 2}}) {
    Column c = fullColumn(TSDB_DATA_TYPE_VARCHAR);
    ColumnSnapshot before = ColumnSnapshot::of(*c.get());
    {
      failing_realloc::FailNthScope fail(failing);
      EXPECT_THROW(c.roomForValue(VARSTR_HEADER_SIZE + size), std::bad_alloc);
    }
    EXPECT_EQ(c->colData.numOfRows, 8);
    EXPECT_EQ(c->colData.varLenCol.payloadLen, before.len2);
    EXPECT_EQ(std::string(c->colData.varLenCol.payload, c->colData.varLenCol.payloadLen), before.bytes2);
    // Written in the room, then kept: the row reads as the value.
    char *at = c.roomForValue(VARSTR_HEADER_SIZE + 8);
    varDataSetLen(at, 2);
    std::memcpy(at + VARSTR_HEADER_SIZE, "ok", 2);
    c.keepWritten(VARSTR_HEADER_SIZE + 2);
    EXPECT_EQ(c->colData.numOfRows, 9);
    EXPECT_EQ(std::string(udfColDataGetData(c.get(), 8), 4), varValue("ok"));
  }
}

}  // namespace
