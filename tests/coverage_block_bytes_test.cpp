// The coverage-guided fuzz driver's data provider: every block it makes from
// the engine's bytes comes back, value for value, from the reproducer CSV it
// writes (through udfrun's own reader), and from the bytes it encodes for a
// seed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "block_bytes.h"
#include "commands/fuzz_constants.h"
#include "dictionary.h"
#include "input/column_list.h"
#include "input/parse.h"
#include "reproducer_csv.h"
#include "values/unicode.h"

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


// The plug-in's own values reach the engine in its input layout: each
// constant's bytes as a dictionary entry, and seeds whose rows are made of
// them, among them an object whose key and value are two string constants.
TEST(OwnValues, DictionaryEntriesAndSeedsHoldTheConstantsInTheInputLayout) {
  udfrun::FuzzConstants constants;
  constants.addReal(6.0625);
  constants.addInteger(-7);
  constants.addString("quillon");
  constants.addString("bright-ash");
  std::vector<udfrun::ArgumentColumn> columns = udfrun::parseArgumentTypes("double,smallint,varchar(16),json");
  std::vector<std::string> entries = udffuzz::dictionaryEntries(constants, columns);
  auto has = [&](const std::string &entry) { return std::find(entries.begin(), entries.end(), entry) != entries.end(); };
  double d = 6.0625;
  int16_t minusSeven = -7, minusEight = -8;
  EXPECT_TRUE(has(std::string(reinterpret_cast<const char *>(&d), 8)));
  EXPECT_TRUE(has(std::string(reinterpret_cast<const char *>(&minusSeven), 2)));
  EXPECT_TRUE(has(std::string(reinterpret_cast<const char *>(&minusEight), 2)));  // a neighbour
  EXPECT_TRUE(has("\x07quillon"));                                              // length byte, then the bytes
  EXPECT_NE(udffuzz::dictionaryText({"a\"\\\x01"}).find("\"a\\x22\\x5c\\x01\"\n"), std::string::npos);

  std::string dir = testing::TempDir() + "own-values-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  int seeds = udffuzz::writeConstantSeeds(constants, columns, 16, dir);
  ASSERT_GT(seeds, 0);
  bool pair = false, exact = false;
  for (int n = 1; n <= seeds; ++n) {
    std::ifstream file(dir + "/constants-" + std::to_string(n), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    udffuzz::DecodedBlock decoded = udffuzz::decodeBlock(
        std::span(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()), columns, 16);
    const SUdfDataBlock &b = *decoded.block.get();
    for (int32_t r = 0; r < b.numOfRows; ++r) {
      exact |= stored(*b.udfCols[0], r) == std::string(reinterpret_cast<const char *>(&d), 8);
      std::string json = stored(*b.udfCols[3], r);
      std::string text = json.size() > 3 && json[0] == TSDB_DATA_TYPE_NCHAR ? udfrun::ucs4ToUtf8(json.substr(3)) : "";
      pair |= text.find("\"quillon\":\"bright-ash\"") != std::string::npos;
    }
  }
  EXPECT_TRUE(exact);
  EXPECT_TRUE(pair);
  std::filesystem::remove_all(dir);
}

// A column of a code no type has is refused, not read by a guess at its bytes.
TEST(BlockBytesOf, AnUnknownTypeCodeIsRefused) {
  std::vector<udfrun::ArgumentColumn> columns = {{"x", {TSDB_DATA_TYPE_MAX, 4, 0, "x"}}};
  const uint8_t bytes[] = {1, 0, 0, 0, 1, 2, 3, 4, 5};
  EXPECT_THROW(udffuzz::decodeBlock(bytes, columns, 16), std::invalid_argument);
  EXPECT_THROW(udffuzz::longestInput(columns, 16), std::invalid_argument);
  EXPECT_THROW(udffuzz::firstInput(columns), std::invalid_argument);
}

}  // namespace
