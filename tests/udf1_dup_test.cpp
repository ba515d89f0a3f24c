// udf1_dup as the host uses it: loaded with dlopen from the built file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "column_snapshot.h"
#include "failing_realloc.h"
#include "udfhost/column.h"
#include "udfhost/plugin.h"
#include "values.h"

namespace {

using udfhost::Block;
using udfhost::Column;
using udfhost::Plugin;

const Plugin &plugin() {
  static const Plugin loaded(UDF1_DUP_PATH, "udf1_dup");
  return loaded;
}

const char kInt[4] = {7, 0, 0, 0};

// An INT argument column with nulls at the given rows.
Column intColumn(int32_t rows, std::initializer_list<int32_t> nullRows = {}) {
  Column c(TSDB_DATA_TYPE_INT, 4);
  for (int32_t r = 0; r < rows; ++r) c.appendFixed(kInt);
  for (int32_t r : nullRows) udfColDataSetNull(c.get(), r);
  return c;
}

Block blockOf(int32_t rows, std::vector<Column> columns) { return Block(rows, std::move(columns)); }

// Every row below `rows` is null exactly at nullRows and 2 elsewhere.
void expectResult(const Column &result, int32_t rows, const std::vector<int32_t> &nullRows) {
  ASSERT_EQ(result->colData.numOfRows, rows);
  ASSERT_GE(result->colData.rowsAlloc, rows);
  for (int32_t r = 0; r < rows; ++r) {
    bool wantNull = std::find(nullRows.begin(), nullRows.end(), r) != nullRows.end();
    ASSERT_EQ(udfColDataIsNull(result.get(), r), wantNull) << "row " << r;
    if (!wantNull) {
      int32_t value;
      std::memcpy(&value, udfColDataGetData(result.get(), r), 4);
      ASSERT_EQ(value, 2) << "row " << r;
    }
  }
}

TEST(Udf1DupLoading, HooksSucceedInAnyOrderAndNumber) {
  EXPECT_EQ(plugin().destroy(), TSDB_CODE_SUCCESS);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(plugin().init(), TSDB_CODE_SUCCESS);
  EXPECT_EQ(plugin().destroy(), TSDB_CODE_SUCCESS);
  EXPECT_EQ(plugin().destroy(), TSDB_CODE_SUCCESS);
}

TEST(Udf1DupRows, TwentyRowsWithNullsIntoAnEmptyResult) {
  Block block = blockOf(20, [] {
    std::vector<Column> cols;
    cols.push_back(intColumn(20));
    cols.push_back(intColumn(20, {3, 8, 15}));
    return cols;
  }());
  Column result(TSDB_DATA_TYPE_INT, 4);
  ASSERT_EQ(plugin().call(block.get(), result.get()), TSDB_CODE_SUCCESS);
  expectResult(result, 20, {3, 8, 15});
  EXPECT_TRUE(result->hasNull);
  EXPECT_EQ(result->colData.rowsAlloc, 27);
  EXPECT_EQ(result->colData.fixLenCol.nullBitmapLen, 4);
  EXPECT_EQ(result->colData.fixLenCol.dataLen, 108);
}

TEST(Udf1DupRows, NoArgumentColumnsGiveTwoEverywhere) {
  Block block = blockOf(10, {});
  Column result(TSDB_DATA_TYPE_INT, 4);
  ASSERT_EQ(plugin().call(block.get(), result.get()), TSDB_CODE_SUCCESS);
  expectResult(result, 10, {});
  EXPECT_FALSE(result->hasNull);
}

TEST(Udf1DupRows, EmptyBlockTouchesNoBufferAndSetsTheCountToZero) {
  Block block = blockOf(0, [] {
    std::vector<Column> cols;
    cols.push_back(intColumn(0));
    return cols;
  }());
  Column empty(TSDB_DATA_TYPE_INT, 4);
  failing_realloc::resetCalls();
  ASSERT_EQ(plugin().call(block.get(), empty.get()), TSDB_CODE_SUCCESS);
  EXPECT_EQ(failing_realloc::calls(), 0);
  EXPECT_EQ(ColumnSnapshot::of(*empty.get()), ColumnSnapshot::of(*Column(TSDB_DATA_TYPE_INT, 4).get()));

  Column used = intColumn(5, {1});
  ColumnSnapshot before = ColumnSnapshot::of(*used.get());
  ASSERT_EQ(plugin().call(block.get(), used.get()), TSDB_CODE_SUCCESS);
  EXPECT_EQ(used->colData.numOfRows, 0);
  used->colData.numOfRows = 5;
  EXPECT_EQ(ColumnSnapshot::of(*used.get()), before);
}

TEST(Udf1DupRows, AnyNumberOfArgumentsIsTestedInOrder) {
  // Each count takes its own path through the procedure; the null sits in
  // the last argument so that every earlier one is tested first.
  for (int args = 0; args <= 10; ++args) {
    std::vector<Column> cols;
    for (int j = 0; j < args; ++j) {
      cols.push_back(j + 1 == args ? intColumn(12, {0, 7, 11}) : intColumn(12, {}));
    }
    Block block = blockOf(12, std::move(cols));
    Column result(TSDB_DATA_TYPE_INT, 4);
    ASSERT_EQ(plugin().call(block.get(), result.get()), TSDB_CODE_SUCCESS) << args;
    expectResult(result, 12, args == 0 ? std::vector<int32_t>{} : std::vector<int32_t>{0, 7, 11});
    EXPECT_EQ(result->hasNull, args > 0) << args;
  }
}

TEST(Udf1DupRows, LaterArgumentsOfANullRowAreNotRead) {
  std::vector<Column> cols;
  cols.push_back(intColumn(4, {0, 1, 2, 3}));
  // Any read of this column would dereference null buffers.
  cols.emplace_back(TSDB_DATA_TYPE_VARCHAR, 0);
  cols.emplace_back(TSDB_DATA_TYPE_INT, 4);
  Block block = blockOf(4, std::move(cols));
  Column result(TSDB_DATA_TYPE_INT, 4);
  ASSERT_EQ(plugin().call(block.get(), result.get()), TSDB_CODE_SUCCESS);
  expectResult(result, 4, {0, 1, 2, 3});
}

TEST(Udf1DupRows, VariableLengthAndJsonArgumentsMakeRowsNull) {
  Column varchar(TSDB_DATA_TYPE_VARCHAR, 0);
  Column json(TSDB_DATA_TYPE_JSON, 0);
  Column nchar(TSDB_DATA_TYPE_NCHAR, 0);
  Column geometry(TSDB_DATA_TYPE_GEOMETRY, 0);
  for (int r = 0; r < 8; ++r) {
    r == 1 ? varchar.appendNull() : varchar.appendEncoded(varValue(r == 4 ? "" : "site"));
    if (r == 2) json.appendEncoded(jsonNull());        // tagged null: null row
    else if (r == 3) json.appendNull();                 // offset -1: null row
    else if (r == 6) json.appendEncoded(jsonBool(false));
    else json.appendEncoded(jsonString(r == 7 ? "" : "{}"));
    r == 5 ? nchar.appendNull() : nchar.appendEncoded(varValue(std::string("x\0\0\0", 4)));
    geometry.appendEncoded(varValue("POINT"));
  }
  std::vector<Column> cols;
  cols.push_back(std::move(varchar));
  cols.push_back(std::move(json));
  cols.push_back(std::move(nchar));
  cols.push_back(std::move(geometry));
  Block block = blockOf(8, std::move(cols));
  Column result(TSDB_DATA_TYPE_INT, 4);
  ASSERT_EQ(plugin().call(block.get(), result.get()), TSDB_CODE_SUCCESS);
  expectResult(result, 8, {1, 2, 3, 5});
}

TEST(Udf1DupRows, PresizedResultIsOverwrittenAndRecounted) {
  Column result = intColumn(30, {0, 1, 2, 3, 4, 29});
  result->hasNull = true;
  Block block = blockOf(5, [] {
    std::vector<Column> cols;
    cols.push_back(intColumn(5));
    return cols;
  }());
  ASSERT_EQ(plugin().call(block.get(), result.get()), TSDB_CODE_SUCCESS);
  expectResult(result, 5, {});
  EXPECT_TRUE(result->hasNull);  // stays true from before the call
  EXPECT_TRUE(udfColDataIsNull(result.get(), 29));
}

TEST(Udf1DupResultTypes, NarrowAndVariableLengthColumnsGetTheBytesOfTwo) {
  struct Case {
    int16_t type;
    int32_t bytes;
    std::string expectedRow;  // what each non-null row holds
  } cases[] = {
      {TSDB_DATA_TYPE_TINYINT, 1, std::string("\x02", 1)},
      {TSDB_DATA_TYPE_SMALLINT, 2, std::string("\x02\x00", 2)},
      {TSDB_DATA_TYPE_VARBINARY, 3, std::string("\x02\x00\x00", 3)},
      {TSDB_DATA_TYPE_UINT, 4, std::string("\x02\x00\x00\x00", 4)},
      {TSDB_DATA_TYPE_VARCHAR, 0, std::string("\x02\x00\x00\x00", 4)},
      {TSDB_DATA_TYPE_NCHAR, 0, std::string("\x02\x00\x00\x00", 4)},
      {TSDB_DATA_TYPE_GEOMETRY, 0, std::string("\x02\x00\x00\x00", 4)},
  };
  for (const Case &k : cases) {
    Block block = blockOf(3, [] {
      std::vector<Column> cols;
      cols.push_back(intColumn(3, {1}));
      return cols;
    }());
    Column result(k.type, k.bytes);
    ASSERT_EQ(plugin().call(block.get(), result.get()), TSDB_CODE_SUCCESS) << k.type;
    EXPECT_EQ(result->colData.numOfRows, 3);
    EXPECT_TRUE(udfColDataIsNull(result.get(), 1));
    for (int32_t r : {0, 2}) {
      EXPECT_FALSE(udfColDataIsNull(result.get(), r));
      EXPECT_EQ(std::string(udfColDataGetData(result.get(), r), k.expectedRow.size()), k.expectedRow)
          << "type " << k.type << " row " << r;
    }
  }
  // A NULL-typed result has no data area: every row is a flag.
  Block block = blockOf(3, {});
  Column nulls(TSDB_DATA_TYPE_NULL, 0);
  ASSERT_EQ(plugin().call(block.get(), nulls.get()), TSDB_CODE_SUCCESS);
  EXPECT_EQ(nulls->colData.numOfRows, 3);
  EXPECT_EQ(nulls->colData.fixLenCol.data, nullptr);
}

TEST(Udf1DupResultTypes, ColumnsTheValueCannotFillAreRefusedUntouched) {
  struct Case {
    int16_t type;
    int32_t bytes;
  } cases[] = {{TSDB_DATA_TYPE_BIGINT, 8}, {TSDB_DATA_TYPE_INT, 5}, {TSDB_DATA_TYPE_INT, -1},
               {TSDB_DATA_TYPE_DOUBLE, 8}, {TSDB_DATA_TYPE_JSON, 0}};
  for (const Case &k : cases) {
    Block block = blockOf(4, {});
    Column result(k.type, k.bytes);
    ColumnSnapshot before = ColumnSnapshot::of(*result.get());
    failing_realloc::resetCalls();
    EXPECT_EQ(plugin().call(block.get(), result.get()), TSDB_CODE_UDF_INVALID_OUTPUT_TYPE) << k.type;
    EXPECT_EQ(failing_realloc::calls(), 0);
    EXPECT_EQ(ColumnSnapshot::of(*result.get()), before);
  }
}

TEST(Udf1DupPause, EveryCallTakesAtLeastAMillisecond) {
  for (int32_t rows : {0, 1, 100}) {
    Block block = blockOf(rows, {});
    Column result(TSDB_DATA_TYPE_INT, 4);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(plugin().call(block.get(), result.get()), TSDB_CODE_SUCCESS);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::microseconds(1000)) << rows << " rows";
  }
}

TEST(Udf1DupAllocFailure, AFailedRowIsNeverReportedAsSuccess) {
  Block block = blockOf(20, [] {
    std::vector<Column> cols;
    cols.push_back(intColumn(20, {3, 8, 15}));
    return cols;
  }());
  // Fail the k-th resize of the call; growth of an empty result makes 8.
  for (int64_t k = 1; k <= 8; ++k) {
    Column result(TSDB_DATA_TYPE_INT, 4);
    int32_t code;
    auto start = std::chrono::steady_clock::now();
    {
      failing_realloc::FailNthScope fail(k);
      code = plugin().call(block.get(), result.get());
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(1000));
    EXPECT_EQ(code, TSDB_CODE_OUT_OF_MEMORY) << "failing resize " << k;
    EXPECT_LE(result->colData.numOfRows, result->colData.rowsAlloc) << "failing resize " << k;
    EXPECT_GE(result->colData.fixLenCol.nullBitmapLen, BitmapLen(result->colData.rowsAlloc));
    EXPECT_GE(result->colData.fixLenCol.dataLen, 4 * result->colData.rowsAlloc);
    // The loop went on after the failure: a later resize succeeded.
    EXPECT_GT(result->colData.rowsAlloc, 0) << "failing resize " << k;
  }
  Column result(TSDB_DATA_TYPE_INT, 4);
  {
    failing_realloc::FailAllScope failAll;
    EXPECT_EQ(plugin().call(block.get(), result.get()), TSDB_CODE_OUT_OF_MEMORY);
  }
  EXPECT_EQ(result->colData.numOfRows, 0);
  EXPECT_EQ(result->colData.rowsAlloc, 0);
  EXPECT_FALSE(result->hasNull);
  ASSERT_EQ(plugin().call(block.get(), result.get()), TSDB_CODE_SUCCESS);  // and it recovers
  expectResult(result, 20, {3, 8, 15});
}

TEST(Udf1DupConcurrency, ThreadsOnTheirOwnResultColumnsMatchASerialRun) {
  const int32_t rows = 5000;
  std::vector<Column> cols;
  cols.push_back(intColumn(rows, {0, 17, 4095, 4999}));
  Column varchar(TSDB_DATA_TYPE_VARCHAR, 0);
  for (int32_t r = 0; r < rows; ++r) r % 7 == 3 ? varchar.appendNull() : varchar.appendEncoded(varValue("v"));
  cols.push_back(std::move(varchar));
  Block block = blockOf(rows, std::move(cols));

  Column serial(TSDB_DATA_TYPE_INT, 4);
  ASSERT_EQ(plugin().call(block.get(), serial.get()), TSDB_CODE_SUCCESS);
  ColumnSnapshot expected = ColumnSnapshot::of(*serial.get());

  const int threads = 16, callsPerThread = 10;
  std::vector<std::vector<ColumnSnapshot>> seen(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < callsPerThread; ++i) {
        Column result(TSDB_DATA_TYPE_INT, 4);
        int32_t code = plugin().call(block.get(), result.get());
        ColumnSnapshot s = ColumnSnapshot::of(*result.get());
        s.ptr1 = s.ptr2 = nullptr;
        if (code != TSDB_CODE_SUCCESS) s.numOfRows = -1;
        seen[t].push_back(s);
      }
    });
  }
  for (auto &w : workers) w.join();
  expected.ptr1 = expected.ptr2 = nullptr;
  for (int t = 0; t < threads; ++t) {
    for (const ColumnSnapshot &s : seen[t]) EXPECT_EQ(s, expected) << "thread " << t;
  }
}

}  // namespace
