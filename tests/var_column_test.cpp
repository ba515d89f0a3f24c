// The column helpers on variable-length and JSON columns: offsets growth, the
// append-only payload, value sizes and null rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "column_snapshot.h"
#include "failing_realloc.h"
#include "udfhost/column.h"
#include "values.h"

namespace {

using udfhost::Column;

int32_t store(Column &c, uint32_t row, const std::string &value) {
  return udfColDataSet(c.get(), row, value.data(), false);
}

std::string storedAt(const Column &c, int32_t row, size_t size) {
  return std::string(udfColDataGetData(c.get(), row), size);
}

TEST(VarGrowth, FirstValueInAnEmptyColumn) {
  Column c(TSDB_DATA_TYPE_VARCHAR, 0);
  ASSERT_EQ(store(c, 0, varValue("ab")), TSDB_CODE_SUCCESS);
  const auto &v = c->colData.varLenCol;
  EXPECT_EQ(c->colData.rowsAlloc, 8);
  EXPECT_EQ(v.varOffsetsLen, 32);
  for (int r = 0; r < 8; ++r) EXPECT_EQ(v.varOffsets[r], 0) << r;
  EXPECT_EQ(v.payloadAllocLen, 8);
  EXPECT_EQ(v.payloadLen, 4);
  EXPECT_EQ(c->colData.numOfRows, 1);
  EXPECT_EQ(storedAt(c, 0, 4), varValue("ab"));
}

TEST(VarGrowth, PayloadGrowsByHalfFromEightBytes) {
  Column c(TSDB_DATA_TYPE_VARCHAR, 0);
  // payloadAllocLen after storing row k (payloadLen 4 * (k + 1)).
  const int32_t expected[12] = {8, 8, 12, 18, 27, 27, 40, 40, 40, 40, 60, 60};
  int64_t resizes = 0;
  for (uint32_t r = 0; r < 12; ++r) {
    int32_t before = c->colData.varLenCol.payloadAllocLen;
    failing_realloc::resetCalls();
    ASSERT_EQ(store(c, r, varValue("xy")), TSDB_CODE_SUCCESS);
    EXPECT_EQ(c->colData.varLenCol.payloadAllocLen, expected[r]) << "row " << r;
    EXPECT_EQ(c->colData.varLenCol.varOffsets[r], static_cast<int32_t>(4 * r));
    int32_t offsetResizes = (r == 0 || r == 8) ? 1 : 0;
    EXPECT_EQ(failing_realloc::calls(), offsetResizes + (before != expected[r] ? 1 : 0)) << "row " << r;
    resizes += before != expected[r];
  }
  EXPECT_EQ(resizes, 6);  // 8, 12, 18, 27, 40, 60: once each
  EXPECT_EQ(c->colData.varLenCol.payloadLen, 48);
  EXPECT_EQ(c->colData.rowsAlloc, 12);
}

TEST(VarGrowth, PayloadGrowsFromItsCurrentSize) {
  struct Case {
    int32_t allocLen, used, valueLen, expected;
  } cases[] = {
      {0, 0, 2, 8},   {1, 0, 2, 8},     // 0 and 1 restart at 8
      {2, 2, 11, 13},  // 2, 3, 4, 6, 9, 13
      {7, 7, 2, 10},  {8, 0, 8, 8},     // fits exactly: no growth
      {8, 0, 100, 135},
  };
  for (const Case &k : cases) {
    Column c(TSDB_DATA_TYPE_VARCHAR, 0);
    auto &v = c->colData.varLenCol;
    v.payload = static_cast<char *>(std::malloc(k.allocLen ? k.allocLen : 1));
    v.payloadAllocLen = k.allocLen;
    v.payloadLen = k.used;
    ASSERT_EQ(store(c, 0, varValue(std::string(k.valueLen - 2, 'v'))), TSDB_CODE_SUCCESS);
    EXPECT_EQ(v.payloadAllocLen, k.expected) << k.allocLen << " + " << k.valueLen;
    EXPECT_EQ(v.payloadLen, k.used + k.valueLen);
    EXPECT_EQ(v.varOffsets[0], k.used);
  }
}

TEST(VarGrowth, OffsetsAddedByGrowthAreZeroedFromTheRowCount) {
  Column c(TSDB_DATA_TYPE_VARCHAR, 0);
  auto &v = c->colData.varLenCol;
  v.varOffsets = static_cast<int32_t *>(std::malloc(8 * sizeof(int32_t)));
  for (int r = 0; r < 8; ++r) v.varOffsets[r] = 100 + r;  // stale beyond row 2
  v.varOffsetsLen = 32;
  c->colData.rowsAlloc = 8;
  c->colData.numOfRows = 3;
  ASSERT_EQ(udfColEnsureCapacity(c.get(), 9), TSDB_CODE_SUCCESS);
  EXPECT_EQ(c->colData.rowsAlloc, 12);
  EXPECT_EQ(v.varOffsetsLen, 48);
  for (int r = 0; r < 12; ++r) EXPECT_EQ(v.varOffsets[r], r < 3 ? 100 + r : 0) << r;
  EXPECT_EQ(v.payload, nullptr);  // growth never touches the payload
}

TEST(VarValues, SizesComeFromThePrefixOrTheJsonTag) {
  struct Case {
    int16_t type;
    std::string value;
    int32_t size;
  } cases[] = {
      {TSDB_DATA_TYPE_VARCHAR, varValue(""), 2},
      {TSDB_DATA_TYPE_VARCHAR, varValue("hello"), 7},
      {TSDB_DATA_TYPE_NCHAR, varValue(std::string("\x61\0\0\0", 4)), 6},
      {TSDB_DATA_TYPE_GEOMETRY, varValue(std::string(300, 'g')), 302},
      {TSDB_DATA_TYPE_JSON, jsonNull(), 1},
      {TSDB_DATA_TYPE_JSON, jsonBool(true), 2},
      {TSDB_DATA_TYPE_JSON, jsonBigint(-7), 9},
      {TSDB_DATA_TYPE_JSON, jsonDouble(2.5), 9},
      {TSDB_DATA_TYPE_JSON, jsonString(""), 3},
      {TSDB_DATA_TYPE_JSON, jsonString("abc"), 6},
  };
  for (const Case &k : cases) {
    ASSERT_EQ(static_cast<int32_t>(k.value.size()), k.size);
    Column c(k.type, 0);
    ASSERT_EQ(store(c, 0, k.type == TSDB_DATA_TYPE_JSON ? jsonBool(false) : varValue("q")), TSDB_CODE_SUCCESS);
    int32_t start = c->colData.varLenCol.payloadLen;
    // Trailing bytes after the value must not be copied.
    std::string padded = k.value + "TRAILING";
    ASSERT_EQ(udfColDataSet(c.get(), 1, padded.data(), false), TSDB_CODE_SUCCESS);
    EXPECT_EQ(c->colData.varLenCol.payloadLen, start + k.size) << "type " << k.type << " size " << k.size;
    EXPECT_EQ(c->colData.varLenCol.varOffsets[1], start);
    EXPECT_EQ(storedAt(c, 1, k.size), k.value);
  }
}

TEST(VarValues, UnknownJsonTagsAreRefusedAndWriteNothing) {
  Column c(TSDB_DATA_TYPE_JSON, 0);
  ASSERT_EQ(store(c, 0, jsonBool(false)), TSDB_CODE_SUCCESS);
  ColumnSnapshot before = ColumnSnapshot::of(*c.get());
  for (int tag : {2, 3, 4, 6, 8, 9, 11, 15, 20, 21, 127, 128, 255}) {
    std::string value = {static_cast<char>(tag), 1, 0, 'x'};
    failing_realloc::resetCalls();
    EXPECT_EQ(udfColDataSet(c.get(), 0, value.data(), false), TSDB_CODE_UDF_INVALID_VALUE) << tag;
    EXPECT_EQ(udfColDataSet(c.get(), 40, value.data(), false), TSDB_CODE_UDF_INVALID_VALUE) << tag;
    EXPECT_EQ(failing_realloc::calls(), 0);
    EXPECT_EQ(ColumnSnapshot::of(*c.get()), before);
  }
}

TEST(VarNulls, RulesPerType) {
  // The same stored bytes, 00 00: a JSON null tag, or an empty VARCHAR.
  for (int16_t type : {TSDB_DATA_TYPE_VARCHAR, TSDB_DATA_TYPE_NCHAR, TSDB_DATA_TYPE_GEOMETRY, TSDB_DATA_TYPE_JSON}) {
    Column c(type, 0);
    std::string zeros(2, '\0');
    ASSERT_EQ(udfColDataSet(c.get(), 0, zeros.data(), false), TSDB_CODE_SUCCESS);
    EXPECT_EQ(udfColDataIsNull(c.get(), 0), type == TSDB_DATA_TYPE_JSON) << type;
    EXPECT_EQ(c->colData.varLenCol.payloadLen, type == TSDB_DATA_TYPE_JSON ? 1 : 2);
    EXPECT_FALSE(c->hasNull);  // a stored JSON null does not touch hasNull
    udfColDataSetNull(c.get(), 1);
    EXPECT_EQ(c->colData.varLenCol.varOffsets[1], -1);
    EXPECT_TRUE(udfColDataIsNull(c.get(), 1));
    EXPECT_TRUE(c->hasNull);
    EXPECT_EQ(c->colData.numOfRows, 2);
  }
}

TEST(VarNulls, JsonRowIsNullByItsTagWhateverItsOffset) {
  Column c(TSDB_DATA_TYPE_JSON, 0);
  ASSERT_EQ(store(c, 0, jsonBigint(5)), TSDB_CODE_SUCCESS);
  ASSERT_EQ(store(c, 1, jsonNull()), TSDB_CODE_SUCCESS);
  ASSERT_EQ(store(c, 2, jsonString("")), TSDB_CODE_SUCCESS);
  EXPECT_FALSE(udfColDataIsNull(c.get(), 0));
  EXPECT_TRUE(udfColDataIsNull(c.get(), 1));
  EXPECT_NE(c->colData.varLenCol.varOffsets[1], -1);
  EXPECT_FALSE(udfColDataIsNull(c.get(), 2));  // an empty string is a value
}

TEST(VarNulls, JsonRowsAddedByGrowthReadAsNotNullBeforeAnyValue) {
  // Nothing stored: the payload is empty, so offset 0 holds no tag to read.
  Column c(TSDB_DATA_TYPE_JSON, 0);
  udfColDataSetNull(c.get(), 5);
  ASSERT_EQ(c->colData.varLenCol.payload, nullptr);
  for (int32_t r = 0; r < 5; ++r) EXPECT_FALSE(udfColDataIsNull(c.get(), r)) << r;
  EXPECT_TRUE(udfColDataIsNull(c.get(), 5));
  // Once a value exists, offset 0 is that value's tag.
  ASSERT_EQ(store(c, 6, jsonNull()), TSDB_CODE_SUCCESS);
  EXPECT_TRUE(udfColDataIsNull(c.get(), 0));
}

TEST(VarRows, NullOverAStoredRowKeepsThePayload) {
  Column c(TSDB_DATA_TYPE_VARCHAR, 0);
  for (uint32_t r = 0; r < 4; ++r) ASSERT_EQ(store(c, r, varValue("abc")), TSDB_CODE_SUCCESS);
  std::string payload(c->colData.varLenCol.payload, c->colData.varLenCol.payloadLen);
  udfColDataSetNull(c.get(), 2);
  EXPECT_EQ(c->colData.varLenCol.varOffsets[2], -1);
  EXPECT_EQ(std::string(c->colData.varLenCol.payload, c->colData.varLenCol.payloadLen), payload);
  EXPECT_EQ(c->colData.numOfRows, 4);
}

TEST(VarRows, StoringARowAgainAppendsACopy) {
  Column c(TSDB_DATA_TYPE_VARCHAR, 0);
  for (uint32_t r = 0; r < 6; ++r) ASSERT_EQ(store(c, r, varValue("r" + std::to_string(r))), TSDB_CODE_SUCCESS);
  ASSERT_EQ(store(c, 5, varValue("second")), TSDB_CODE_SUCCESS);
  const auto &v = c->colData.varLenCol;
  EXPECT_EQ(v.payloadLen, 6 * 4 + 8);
  EXPECT_EQ(v.varOffsets[5], 24);
  EXPECT_EQ(storedAt(c, 5, 8), varValue("second"));
  EXPECT_EQ(std::string(v.payload + 20, 4), varValue("r5"));  // the first copy stays
  EXPECT_EQ(c->colData.numOfRows, 6);
  // A value over a null row clears it; hasNull stays.
  udfColDataSetNull(c.get(), 1);
  ASSERT_EQ(store(c, 1, varValue("back")), TSDB_CODE_SUCCESS);
  EXPECT_FALSE(udfColDataIsNull(c.get(), 1));
  EXPECT_TRUE(c->hasNull);
}

// The column's own prefixed append lays a value out as the helper's store of
// the encoded value does, growth included; it refuses what has no prefix.
TEST(VarRows, PrefixedAppendStoresWhatTheEncodedValueWould) {
  const std::vector<std::string> contents = {"", "a", std::string(20, 'b'), "", std::string(300, 'c'),
                                             std::string(65535, 'd'), "e"};
  for (int16_t type : {TSDB_DATA_TYPE_VARCHAR, TSDB_DATA_TYPE_NCHAR, TSDB_DATA_TYPE_GEOMETRY}) {
    Column encoded(type, 0), prefixed(type, 0);
    for (size_t i = 0; i < contents.size(); ++i) {
      if (i == 3) {
        encoded.appendNull();
        prefixed.appendNull();
      }
      encoded.appendEncoded(varValue(contents[i]));
      prefixed.appendPrefixed(contents[i]);
    }
    ColumnSnapshot want = ColumnSnapshot::of(*encoded.get()), got = ColumnSnapshot::of(*prefixed.get());
    want.ptr1 = want.ptr2 = got.ptr1 = got.ptr2 = nullptr;
    EXPECT_EQ(got, want) << "type " << type;
  }
  Column json(TSDB_DATA_TYPE_JSON, 0), fixed(TSDB_DATA_TYPE_INT, 4), varchar(TSDB_DATA_TYPE_VARCHAR, 0);
  varchar.appendPrefixed("kept");
  for (Column *c : {&json, &fixed, &varchar}) {
    ColumnSnapshot before = ColumnSnapshot::of(*c->get());
    EXPECT_THROW(c->appendPrefixed(c == &varchar ? std::string(65536, 'x') : "x"), std::invalid_argument);
    EXPECT_EQ(ColumnSnapshot::of(*c->get()), before);
  }
}

TEST(VarLimits, OversizedOffsetsOrPayloadFailBeforeAnyResize) {
  Column offsets(TSDB_DATA_TYPE_VARCHAR, 0);
  failing_realloc::resetCalls();
  EXPECT_EQ(udfColEnsureCapacity(offsets.get(), 600000000), TSDB_CODE_OUT_OF_MEMORY);
  EXPECT_EQ(udfColEnsureCapacity(offsets.get(), 1485738817), TSDB_CODE_OUT_OF_MEMORY);
  EXPECT_EQ(failing_realloc::calls(), 0);
  EXPECT_EQ(offsets->colData.rowsAlloc, 0);

  // A payload already near 2^31 - 1 bytes (its buffer is never touched).
  Column payload(TSDB_DATA_TYPE_VARCHAR, 0);
  payload->colData.varLenCol.payloadLen = INT32_MAX - 3;
  payload->colData.varLenCol.payloadAllocLen = INT32_MAX - 3;
  ColumnSnapshot before = ColumnSnapshot::of(*payload.get());
  failing_realloc::resetCalls();
  EXPECT_EQ(store(payload, 0, varValue("ab")), TSDB_CODE_OUT_OF_MEMORY);
  EXPECT_EQ(failing_realloc::calls(), 0);
  EXPECT_EQ(ColumnSnapshot::of(*payload.get()), before);
}

TEST(VarLimits, PayloadGrowthNeverRecordsMoreThanTheLimit) {
  // 1.5 GB used: 1.5 times that would not fit payloadAllocLen, so the request
  // stops at 2^31 - 1 (refused here, so nothing is allocated).
  Column c(TSDB_DATA_TYPE_VARCHAR, 0);
  ASSERT_EQ(udfColEnsureCapacity(c.get(), 1), TSDB_CODE_SUCCESS);
  // A real block behind the recorded lengths: a null one would be refused.
  c->colData.varLenCol.payload = static_cast<char *>(std::malloc(1));
  c->colData.varLenCol.payloadLen = 1500000000;
  c->colData.varLenCol.payloadAllocLen = 1500000000;
  failing_realloc::FailAllScope failAll;
  EXPECT_EQ(store(c, 0, varValue("ab")), TSDB_CODE_OUT_OF_MEMORY);
  EXPECT_EQ(failing_realloc::lastSize(), static_cast<size_t>(INT32_MAX));
  EXPECT_EQ(c->colData.varLenCol.payloadAllocLen, 1500000000);
}

}  // namespace
