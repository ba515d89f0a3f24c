// In-process tests of the template's two UDFs, with GoogleTest and the
// kit's test API (udfhost/testing.h): each test builds argument columns from
// values, calls the loaded plug-in as the host would, and reads the result
// back; the result is also held to the checker's rules.
#include <gtest/gtest.h>

#include "udfhost/testing.h"

namespace {

using namespace udfhost::testing;

TEST(MyUdf, DoublesAndKeepsNulls) {
  udfhost::Plugin plugin = load(MY_UDF_PATH);
  Block args = block(column(type(TSDB_DATA_TYPE_INT), {21, kNull, -4, 1073741824}));
  CallResult r = call(plugin, args, type(TSDB_DATA_TYPE_INT));
  ASSERT_TRUE(r.ok()) << r.describe();
  EXPECT_EQ(r.values(), (std::vector<Value>{42, kNull, -8, INT32_MIN}));  // wraps like SQL's int
}

TEST(MyUdf, RefusesAnArgumentOfAnotherType) {
  udfhost::Plugin plugin = load(MY_UDF_PATH);
  Block args = block(column(type(TSDB_DATA_TYPE_BIGINT), {1}));
  EXPECT_EQ(call(plugin, args, type(TSDB_DATA_TYPE_INT)).status, TSDB_CODE_UDF_INVALID_VALUE);
}

TEST(MyUpper, UpperCasesAsciiAndKeepsTheRest) {
  udfhost::Plugin plugin = load(MY_UPPER_PATH);
  Block args = block(column(varchar(16), {"cold-store", kNull, "", "Grüße"}));
  CallResult r = call(plugin, args, varchar(16));
  ASSERT_TRUE(r.ok()) << r.describe();
  EXPECT_EQ(r.values(), (std::vector<Value>{"COLD-STORE", kNull, "", "GRüßE"}));
}

TEST(MyUpper, RefusesAResultNarrowerThanAValue) {
  udfhost::Plugin plugin = load(MY_UPPER_PATH);
  Block args = block(column(varchar(16), {"abc", "abcdef"}));
  EXPECT_EQ(call(plugin, args, varchar(4)).status, TSDB_CODE_UDF_INVALID_OUTPUT_TYPE);
}

}  // namespace
