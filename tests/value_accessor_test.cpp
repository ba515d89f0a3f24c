// The value accessors of veskudfvalue.h: reading VARCHAR, NCHAR, GEOMETRY and
// JSON rows, and storing string results with the helpers' failure rules.
#include <gtest/gtest.h>

#include <string>

#include "column_snapshot.h"
#include "failing_realloc.h"
#include "udfhost/column.h"
#include "values.h"
#include "veskudfvalue.h"

namespace {

using udfhost::Column;

// Two columns filled the same way differ only in their buffers' addresses.
ColumnSnapshot withoutPointers(ColumnSnapshot s) {
  s.ptr1 = s.ptr2 = nullptr;
  return s;
}

std::string str(SUdfBytes b) { return std::string(b.data, static_cast<size_t>(b.len)); }

std::string ucs4(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    for (int k = 0; k < 4; ++k) out += static_cast<char>((static_cast<uint32_t>(c) >> (8 * k)) & 0xFF);
  }
  return out;
}

TEST(StrValue, ReadsContentAndLengthOfEveryStringType) {
  for (int16_t type : {TSDB_DATA_TYPE_VARCHAR, TSDB_DATA_TYPE_GEOMETRY, TSDB_DATA_TYPE_NCHAR}) {
    Column c(type, 0);
    // An odd first value puts the second one's prefix at an odd address.
    std::string first = type == TSDB_DATA_TYPE_NCHAR ? ucs4(U"a") : "abc";
    std::string second = type == TSDB_DATA_TYPE_NCHAR ? ucs4(U"\u00e9\U0001F600") : std::string("\x01\x02\x00\x04", 4);
    c.appendEncoded(varValue(first));
    c.appendEncoded(varValue(""));
    c.appendEncoded(varValue(second));
    EXPECT_EQ(str(udfColStrValue(c.get(), 0)), first);
    EXPECT_EQ(udfColStrValue(c.get(), 1).len, 0);
    EXPECT_EQ(str(udfColStrValue(c.get(), 2)), second);
  }
}

TEST(StrValue, NcharCharactersAreCodePoints) {
  Column c(TSDB_DATA_TYPE_NCHAR, 0);
  c.appendEncoded(varValue("x"));  // one byte shifts the next value off 4-byte alignment
  c.appendEncoded(varValue(ucs4(U"A\u00e9\U0001F600")));
  SUdfBytes content = udfColStrValue(c.get(), 1);
  ASSERT_EQ(udfNcharLen(content), 3);
  EXPECT_EQ(udfNcharAt(content, 0), 0x41u);
  EXPECT_EQ(udfNcharAt(content, 1), 0xE9u);
  EXPECT_EQ(udfNcharAt(content, 2), 0x1F600u);
}

TEST(StrValue, MaxLenFollowsTheDeclaredWidth) {
  struct Case {
    int16_t type;
    int32_t bytes;
    int32_t expected;
  };
  const Case cases[] = {
      {TSDB_DATA_TYPE_VARCHAR, 0, UDF_VAR_VALUE_MAX_LEN},  // no declared width
      {TSDB_DATA_TYPE_VARCHAR, 2, UDF_VAR_VALUE_MAX_LEN},  // the prefix alone declares nothing
      {TSDB_DATA_TYPE_VARCHAR, 3, 1},
      {TSDB_DATA_TYPE_VARCHAR, 34, 32},
      {TSDB_DATA_TYPE_NCHAR, 4 * 8 + 2, 32},               // bytes, not characters
      {TSDB_DATA_TYPE_VARCHAR, 70000, UDF_VAR_VALUE_MAX_LEN},  // wider than a prefix can say
  };
  for (const Case &k : cases) {
    Column c(k.type, k.bytes);
    EXPECT_EQ(udfColStrMaxLen(c.get()), k.expected) << "bytes " << k.bytes;
  }
}

TEST(JsonValue, TagPayloadAndTypedReads) {
  Column c(TSDB_DATA_TYPE_JSON, 0);
  std::string nchar = ucs4(U"h\u00e9");
  c.appendEncoded(jsonNull());
  c.appendEncoded(jsonBool(true));
  c.appendEncoded(jsonBigint(-1234567890123LL));
  c.appendEncoded(jsonDouble(2.5));
  c.appendEncoded(jsonString(nchar));
  struct Row {
    uint8_t tag;
    int32_t payloadLen;
  };
  const Row rows[] = {{TSDB_DATA_TYPE_NULL, 0}, {TSDB_DATA_TYPE_BOOL, 1}, {TSDB_DATA_TYPE_BIGINT, 8},
                      {TSDB_DATA_TYPE_DOUBLE, 8}, {TSDB_DATA_TYPE_NCHAR, 2 + 8}};
  for (int32_t r = 0; r < 5; ++r) {
    EXPECT_EQ(udfColJsonTag(c.get(), r), rows[r].tag) << "row " << r;
    SUdfBytes payload = udfColJsonPayload(c.get(), r);
    EXPECT_EQ(payload.len, rows[r].payloadLen) << "row " << r;
    EXPECT_EQ(payload.data, udfColDataGetData(c.get(), r) + 1) << "row " << r;
  }
  EXPECT_TRUE(udfColDataIsNull(c.get(), 0));  // the JSON null reads as a null row
  EXPECT_TRUE(udfColJsonBool(c.get(), 1));
  EXPECT_EQ(udfColJsonBigint(c.get(), 2), -1234567890123LL);
  EXPECT_EQ(udfColJsonDouble(c.get(), 3), 2.5);
  EXPECT_EQ(str(udfColJsonStr(c.get(), 4)), nchar);
}

TEST(JsonValue, UnknownTagHasNoPayload) {
  // Built by hand: the helpers refuse to store such a value.
  Column c(TSDB_DATA_TYPE_JSON, 0);
  c.appendEncoded(jsonBool(false));
  c->colData.varLenCol.payload[0] = 42;
  SUdfBytes payload = udfColJsonPayload(c.get(), 0);
  EXPECT_EQ(payload.data, nullptr);
  EXPECT_EQ(payload.len, -1);
}

TEST(SetStr, StoresWhatUdfColDataSetStoresForThePrefixedValue) {
  // Same rows, same values, one column through each route: every field and
  // byte agrees, growth steps included (payload 8, 12, 18, 27, ...).
  for (int16_t type : {TSDB_DATA_TYPE_VARCHAR, TSDB_DATA_TYPE_NCHAR, TSDB_DATA_TYPE_GEOMETRY}) {
    Column viaSet(type, 0), viaStr(type, 0);
    for (uint32_t r = 0; r < 20; ++r) {
      std::string content(type == TSDB_DATA_TYPE_NCHAR ? 4 * (r % 3) : r % 7, static_cast<char>('a' + r));
      uint32_t row = r == 19 ? 30 : r;  // a gap: growth past several steps at once
      ASSERT_EQ(udfColDataSet(viaSet.get(), row, varValue(content).data(), false), TSDB_CODE_SUCCESS);
      ASSERT_EQ(udfColDataSetStr(viaStr.get(), row, content.data(), static_cast<int32_t>(content.size())),
                TSDB_CODE_SUCCESS);
      ASSERT_EQ(withoutPointers(ColumnSnapshot::of(*viaStr.get())), withoutPointers(ColumnSnapshot::of(*viaSet.get())))
          << "type " << type << ", row " << row;
    }
  }
}

TEST(SetStr, RefusesWrongTypesAndLengthsWithoutWriting) {
  struct Case {
    int16_t type;
    int32_t len;
    bool nullData;
    int32_t expected;
  };
  const Case cases[] = {
      {TSDB_DATA_TYPE_INT, 1, false, TSDB_CODE_UDF_INVALID_OUTPUT_TYPE},
      {TSDB_DATA_TYPE_JSON, 1, false, TSDB_CODE_UDF_INVALID_OUTPUT_TYPE},  // a JSON value needs its tag
      {TSDB_DATA_TYPE_VARCHAR, -1, false, TSDB_CODE_UDF_INVALID_VALUE},
      {TSDB_DATA_TYPE_VARCHAR, UDF_VAR_VALUE_MAX_LEN + 1, false, TSDB_CODE_UDF_INVALID_VALUE},
      {TSDB_DATA_TYPE_NCHAR, 6, false, TSDB_CODE_UDF_INVALID_VALUE},  // not whole characters
      {TSDB_DATA_TYPE_VARCHAR, 3, true, TSDB_CODE_UDF_INVALID_VALUE},
  };
  std::string data(UDF_VAR_VALUE_MAX_LEN + 1, 'x');
  for (const Case &k : cases) {
    Column c(k.type, k.type == TSDB_DATA_TYPE_INT ? 4 : 0);
    if (IS_VAR_DATA_TYPE(k.type)) c.appendEncoded(k.type == TSDB_DATA_TYPE_JSON ? jsonNull() : varValue("ab"));
    ColumnSnapshot before = ColumnSnapshot::of(*c.get());
    EXPECT_EQ(udfColDataSetStr(c.get(), 1, k.nullData ? nullptr : data.data(), k.len), k.expected)
        << "type " << k.type << ", len " << k.len;
    EXPECT_EQ(ColumnSnapshot::of(*c.get()), before) << "type " << k.type << ", len " << k.len;
  }
  // The widest value a prefix can say, and the empty value from no pointer.
  Column c(TSDB_DATA_TYPE_VARCHAR, 0);
  EXPECT_EQ(udfColDataSetStr(c.get(), 0, data.data(), UDF_VAR_VALUE_MAX_LEN), TSDB_CODE_SUCCESS);
  EXPECT_EQ(udfColDataSetStr(c.get(), 1, nullptr, 0), TSDB_CODE_SUCCESS);
  EXPECT_EQ(udfColStrValue(c.get(), 0).len, UDF_VAR_VALUE_MAX_LEN);
  EXPECT_EQ(udfColStrValue(c.get(), 1).len, 0);
}

TEST(SetStr, RefusesTheColumnStatesTheHelpersRefuse) {
  // Each state, set on a column holding one 4-byte value in an 8-byte payload
  // (restored before the column is freed); the value needs the payload to grow.
  struct Case {
    const char *what;
    void (*corrupt)(SUdfVarLenCol &);
  };
  const Case cases[] = {
      {"negative payloadLen", [](SUdfVarLenCol &v) { v.payloadLen = -1; }},
      {"payloadLen above payloadAllocLen", [](SUdfVarLenCol &v) { v.payloadLen = 9; }},
      {"negative payloadAllocLen", [](SUdfVarLenCol &v) { v.payloadAllocLen = -8; }},
  };
  for (const Case &k : cases) {
    Column c(TSDB_DATA_TYPE_VARCHAR, 0);
    ASSERT_EQ(udfColDataSetStr(c.get(), 0, "ab", 2), TSDB_CODE_SUCCESS);
    SUdfVarLenCol saved = c->colData.varLenCol;
    k.corrupt(c->colData.varLenCol);
    SUdfColumn before = *c.get();  // the fields only: the bytes cannot be read in such a state
    EXPECT_EQ(udfColDataSetStr(c.get(), 1, "abcdefgh", 8), TSDB_CODE_UDF_INVALID_COLUMN) << k.what;
    const SUdfColumnData &a = before.colData, &b = c->colData;
    EXPECT_TRUE(a.numOfRows == b.numOfRows && a.rowsAlloc == b.rowsAlloc &&
                a.varLenCol.varOffsets == b.varLenCol.varOffsets && a.varLenCol.payload == b.varLenCol.payload &&
                a.varLenCol.payloadLen == b.varLenCol.payloadLen &&
                a.varLenCol.payloadAllocLen == b.varLenCol.payloadAllocLen && b.varLenCol.varOffsets[1] == 0)
        << k.what;
    c->colData.varLenCol = saved;
  }
  // A null payload behind values in use is refused; with none in use it is
  // allocated afresh, whatever payloadAllocLen says.
  {
    Column c(TSDB_DATA_TYPE_VARCHAR, 0);
    ASSERT_EQ(udfColDataSetStr(c.get(), 0, "ab", 2), TSDB_CODE_SUCCESS);
    char *payload = c->colData.varLenCol.payload;
    c->colData.varLenCol.payload = nullptr;
    EXPECT_EQ(udfColDataSetStr(c.get(), 1, "abcdefgh", 8), TSDB_CODE_UDF_INVALID_COLUMN);
    EXPECT_EQ(c->colData.varLenCol.payload, nullptr);
    c->colData.varLenCol.payload = payload;
    Column empty(TSDB_DATA_TYPE_VARCHAR, 0);
    empty->colData.varLenCol.payloadAllocLen = 8;  // recorded, but no buffer and nothing in use
    EXPECT_EQ(udfColDataSetStr(empty.get(), 0, "abcdefgh", 8), TSDB_CODE_SUCCESS);
    EXPECT_EQ(str(udfColStrValue(empty.get(), 0)), "abcdefgh");
  }
  // A row count above the capacity: refused by the growth the row needs.
  Column c(TSDB_DATA_TYPE_VARCHAR, 0);
  ASSERT_EQ(udfColDataSetStr(c.get(), 0, "ab", 2), TSDB_CODE_SUCCESS);
  c->colData.numOfRows = 9;
  EXPECT_EQ(udfColDataSetStr(c.get(), 8, "x", 1), TSDB_CODE_UDF_INVALID_COLUMN);
  c->colData.numOfRows = 1;
}

TEST(SetStr, FailedGrowthLeavesTheRowUnwritten) {
  // The first realloc is the offsets (row 8 needs capacity 12), the second the payload.
  for (int64_t failing : {1, 2}) {
    Column c(TSDB_DATA_TYPE_VARCHAR, 0);
    for (uint32_t r = 0; r < 8; ++r) ASSERT_EQ(udfColDataSetStr(c.get(), r, "zz", 2), TSDB_CODE_SUCCESS);
    ColumnSnapshot before = ColumnSnapshot::of(*c.get());
    std::string big(40, 'b');
    {
      failing_realloc::FailNthScope fail(failing);
      EXPECT_EQ(udfColDataSetStr(c.get(), 8, big.data(), 40), TSDB_CODE_OUT_OF_MEMORY);
    }
    const auto &v = c->colData.varLenCol;
    EXPECT_EQ(c->colData.numOfRows, 8);
    EXPECT_EQ(v.payloadLen, before.len2);
    EXPECT_EQ(std::string(v.payload, v.payloadLen), before.bytes2);
    if (failing == 1) {
      EXPECT_EQ(ColumnSnapshot::of(*c.get()), before);
    } else {
      EXPECT_EQ(v.varOffsets[8], 0);  // growth added the row; nothing wrote it
    }
    // A clean retry succeeds.
    EXPECT_EQ(udfColDataSetStr(c.get(), 8, big.data(), 40), TSDB_CODE_SUCCESS);
    EXPECT_EQ(str(udfColStrValue(c.get(), 8)), big);
  }
}

TEST(SetStr, CopiesAValueOfTheSameColumnAcrossAPayloadMove) {
  // The test realloc always moves the block: a source address kept across the
  // resize would read freed memory (reported under the sanitizers and valgrind,
  // and wrong bytes otherwise).
  Column c(TSDB_DATA_TYPE_VARCHAR, 0);
  ASSERT_EQ(udfColDataSetStr(c.get(), 0, "abcdef", 6), TSDB_CODE_SUCCESS);  // payload 8 bytes, full
  SUdfBytes first = udfColStrValue(c.get(), 0);
  ASSERT_EQ(udfColDataSetStr(c.get(), 1, first.data, first.len), TSDB_CODE_SUCCESS);
  EXPECT_EQ(str(udfColStrValue(c.get(), 1)), "abcdef");
  EXPECT_EQ(str(udfColStrValue(c.get(), 0)), "abcdef");
}

}  // namespace
