// The coverage-guided fuzz driver's data provider: every block it makes from
// the engine's bytes comes back, value for value, from the reproducer CSV it
// writes (through udfrun's own reader), and from the bytes it encodes for a
// seed.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "block_bytes.h"
#include "input/column_list.h"
#include "input/parse.h"
#include "reproducer_csv.h"

namespace {

// The row's value as stored, or nothing for a null row.
std::string stored(const SUdfColumn &c, int32_t r) {
  bool var = IS_VAR_DATA_TYPE(c.colMeta.type);
  if (c.colMeta.type == TSDB_DATA_TYPE_NULL || (var ? udfColDataIsNull_var(&c, r) : udfColDataIsNull_f(&c, r))) {
    return "<null>";
  }
  const char *data = udfColDataGetData(&c, r);
  size_t size = var ? static_cast<size_t>(udfColVarValueSize(c.colMeta.type, data)) : static_cast<size_t>(c.colMeta.bytes);
  return std::string(data, size);
}

void expectSameBlock(const SUdfDataBlock &a, const SUdfDataBlock &b, const std::string &context) {
  ASSERT_EQ(a.numOfRows, b.numOfRows) << context;
  ASSERT_EQ(a.numOfCols, b.numOfCols) << context;
  for (int32_t j = 0; j < a.numOfCols; ++j) {
    for (int32_t r = 0; r < a.numOfRows; ++r) {
      ASSERT_EQ(stored(*a.udfCols[j], r), stored(*b.udfCols[j], r)) << context << ", column " << j + 1 << ", row "
                                                                     << r + 1;
    }
  }
}

class BlockBytes : public testing::TestWithParam<const char *> {};

TEST_P(BlockBytes, ComeBackFromTheReproducerAndFromTheirEncoding) {
  std::vector<udfrun::ArgumentColumn> columns = udfrun::parseArgumentTypes(GetParam());
  std::mt19937 random(7);
  for (int input = 0; input < 300; ++input) {
    std::string bytes(random() % 400, '\0');
    for (char &c : bytes) c = static_cast<char>(random());
    if (input == 0) bytes = udffuzz::firstInput(columns);
    std::span<const uint8_t> span(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    udffuzz::DecodedBlock decoded = udffuzz::decodeBlock(span, columns, 16);
    const SUdfDataBlock &block = *decoded.block.get();
    std::string context = "input " + std::to_string(input);

    std::string csv = udffuzz::reproducerText(block, 0, block.numOfRows, columns);
    udfrun::InputReader reader(csv, 65536);
    std::optional<udfrun::InputBlock> read = reader.nextBlock();
    if (block.numOfRows == 0) {
      EXPECT_FALSE(read.has_value()) << context;
    } else {
      ASSERT_TRUE(read.has_value()) << context << ":\n" << csv;
      expectSameBlock(block, *read->block.get(), context + ", from its CSV:\n" + csv);
    }

    std::string encoded = udffuzz::encodeBlock(block, columns, decoded.failRealloc);
    std::span<const uint8_t> again(reinterpret_cast<const uint8_t *>(encoded.data()), encoded.size());
    udffuzz::DecodedBlock redecoded = udffuzz::decodeBlock(again, columns, 16);
    EXPECT_EQ(redecoded.failRealloc, decoded.failRealloc) << context;
    expectSameBlock(block, *redecoded.block.get(), context + ", from its encoding");
  }
}

INSTANTIATE_TEST_SUITE_P(Types, BlockBytes,
                         testing::Values("a:int,b:int", "bool,tinyint,smallint,bigint", "utinyint,usmallint,uint,ubigint",
                                         "float,double", "timestamp", "varchar(16)", "varchar,binary(4)", "nchar(8)",
                                         "json", "geometry(8)", "varbinary(6),decimal(3)", "int,varchar(3),json"));

// A column of a code no type has is refused, not read by a guess at its bytes.
TEST(BlockBytesOf, AnUnknownTypeCodeIsRefused) {
  std::vector<udfrun::ArgumentColumn> columns = {{"x", {TSDB_DATA_TYPE_MAX, 4, 0, "x"}}};
  const uint8_t bytes[] = {1, 0, 0, 0, 1, 2, 3, 4, 5};
  EXPECT_THROW(udffuzz::decodeBlock(bytes, columns, 16), std::invalid_argument);
  EXPECT_THROW(udffuzz::longestInput(columns, 16), std::invalid_argument);
  EXPECT_THROW(udffuzz::firstInput(columns), std::invalid_argument);
}

}  // namespace
