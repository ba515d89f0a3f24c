// The type table, walked row by row: a row added for a new type is held to
// the same rules as every other, with no test to write for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/fuzz.h"
#include "input/column_list.h"
#include "input/verbatim.h"
#include "udfhost/testing.h"
#include "values/encode.h"
#include "values/json.h"
#include "values/values.h"

namespace {

using namespace udfrun;

// The row's type as a header writes it: with a width where it needs one.
std::string spelled(const TypeRow &row) {
  return row.width == Width::kNeedsWidth ? std::string(row.name) + "(8)" : std::string(row.name);
}

// Text values of the row: its edge values, and for the kinds drawn by
// length, values shaped like what the fuzzer draws.
std::vector<std::string> samples(const TypeRow &row) {
  std::vector<std::string> out(row.edges.begin(), row.edges.end());
  if (row.draw == Draw::kText) out.insert(out.end(), {"", "a,b\"c\nd", "é✓😀", "NULL", " x "});
  if (row.draw == Draw::kHex || row.draw == Draw::kFixedHex) out.insert(out.end(), {"", "0x00ff10", "AB"});
  return out;
}

// The stored bytes of a column's first value.
std::string storedBytes(const udfhost::Column &column) {
  const SUdfColumn &c = *column.get();
  const char *v = udfColDataGetData(&c, 0);
  int32_t size = IS_VAR_DATA_TYPE(c.colMeta.type) ? udfColVarValueSize(c.colMeta.type, v) : c.colMeta.bytes;
  return std::string(v, static_cast<size_t>(size));
}

TEST(TypeTable, EveryCodeHasARowAndEveryRowParsesByName) {
  for (int16_t code = 0; code < TSDB_DATA_TYPE_MAX; ++code) {
    ASSERT_NE(typeRowOf(code), nullptr) << code;
    EXPECT_EQ(typeRowOf(code)->code, code);
  }
  EXPECT_EQ(typeRowOf(TSDB_DATA_TYPE_MAX), nullptr);
  EXPECT_EQ(typeRowOf(-1), nullptr);
  std::set<std::string> names;
  for (const TypeRow &row : typeTable()) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name << " twice";
    EXPECT_NE(knownTypeNames().find(row.name), std::string::npos) << row.name;
    std::string upper = spelled(row);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    TypeSpec type = parseTypeSpec(upper);
    EXPECT_EQ(type.code, row.code) << row.name;
    EXPECT_EQ(type.name, spelled(row));
    switch (row.width) {
      case Width::kFixed:
        EXPECT_EQ(type.bytes, row.bytes) << row.name;
        EXPECT_THROW(parseTypeSpec(std::string(row.name) + "(4)"), std::invalid_argument) << row.name;
        break;
      case Width::kNeedsWidth:
        EXPECT_EQ(type.bytes, 8) << row.name;
        EXPECT_THROW(parseTypeSpec(row.name), std::invalid_argument) << row.name;
        break;
      case Width::kVariable:
        // A JSON value's size follows from its tag: json takes no width.
        if (row.code == TSDB_DATA_TYPE_JSON) {
          EXPECT_THROW(parseTypeSpec(std::string(row.name) + "(3)"), std::invalid_argument) << row.name;
          break;
        }
        EXPECT_EQ(parseTypeSpec(std::string(row.name) + "(3)").maxContent, 3 * row.unit) << row.name;
        break;
    }
  }
}

TEST(TypeTable, EveryValueReadsBackFromItsTextAndItsJsonFormIsJson) {
  for (const TypeRow &row : typeTable()) {
    TypeSpec type = parseTypeSpec(spelled(row));
    udfhost::Column column(type.code, type.bytes);
    if (row.code == TSDB_DATA_TYPE_NULL) {
      EXPECT_THROW(appendValue(column, type, "1"), std::invalid_argument);
      continue;
    }
    std::vector<std::string> values = samples(row);
    EXPECT_FALSE(values.empty()) << row.name << " has no values to try";
    for (const std::string &value : values) {
      udfhost::Column first(type.code, type.bytes), again(type.code, type.bytes);
      ASSERT_NO_THROW(appendValue(first, type, value)) << row.name << " " << value;
      if (row.form != Form::kOpaque) {  // else the writers of any bytes
        EXPECT_NE(textWriterFor(*first.get()), writeFixedHexText) << row.name;
        EXPECT_NE(jsonWriterFor(*first.get()), writeFixedHexJson) << row.name;
      }
      std::string text = valueText(*first.get(), 0);
      ASSERT_NO_THROW(appendValue(again, type, text)) << row.name << " " << value << " wrote " << text;
      EXPECT_EQ(storedBytes(again), storedBytes(first)) << row.name << " " << value << " wrote " << text;
      std::string json = valueJson(*first.get(), 0);
      EXPECT_TRUE(nlohmann::json::accept(json)) << row.name << " " << value << ": " << json;
    }
  }
}

// A column whose width is not its type's shows its bytes, not a misread.
TEST(TypeTable, AColumnOfTheWrongWidthShowsItsBytes) {
  udfhost::Column column(TSDB_DATA_TYPE_DOUBLE, 4);
  const char bytes[4] = {1, 2, 3, 4};
  column.appendFixed(bytes);
  EXPECT_EQ(valueText(*column.get(), 0), "0x01020304");
  EXPECT_EQ(valueJson(*column.get(), 0), "\"0x01020304\"");
  udfhost::Column wide(TSDB_DATA_TYPE_INT, 2);  // an integer prints by its width
  const char two[2] = {static_cast<char>(0xff), static_cast<char>(0xff)};
  wide.appendFixed(two);
  EXPECT_EQ(valueText(*wide.get(), 0), "-1");
}

}  // namespace

namespace {

// Stored text that is not text keeps its bytes in the JSON form, where a
// replacement character would make distinct values print the same.
TEST(TypeTable, TextThatIsNotTextIsItsBytesInJson) {
  const char surrogate[4] = {0x00, static_cast<char>(0xD8), 0x00, 0x00};  // U+D800, little-endian
  udfhost::Column nchar(TSDB_DATA_TYPE_NCHAR, 0);
  std::string value(2, '\0');
  value.append(surrogate, 4);
  varDataSetLen(value.data(), 4);
  nchar.appendEncoded(value);
  EXPECT_EQ(valueJson(*nchar.get(), 0), "{\"hex\":\"0x00d80000\"}");
  udfhost::Column json(TSDB_DATA_TYPE_JSON, 0);
  std::string tagged(1, static_cast<char>(TSDB_DATA_TYPE_NCHAR));
  tagged += value;
  json.appendEncoded(tagged);
  EXPECT_EQ(valueJson(*json.get(), 0), "{\"hex\":\"0x00d80000\"}");
}

// The scans that take text in long strides (ASCII runs into UCS-4, JSON
// strings copied whole to their closing quote) keep every character at the
// seams: a run broken by a multi-byte character, escapes past the first
// sixteen bytes, a string that holds spaces or ends on an escaped backslash.
TEST(TypeTable, LongTextKeepsEveryCharacterAtTheSeams) {
  struct Case {
    const char *type, *input, *text;
  };
  const Case cases[] = {
      {"nchar(64)", "abcdefgh\u00e9ijklmnopqrstuvwx", nullptr},
      {"nchar(64)", "abcdefghijklmnopé", nullptr},
      {"nchar(64)", "abcdefgé✓😀zyxwvutsrqponm", nullptr},
      {"json", "{ \"key\" : \"a long string, with  spaces\\\" and an escape\", \"l\": [1, 2] }",
       "{\"key\":\"a long string, with  spaces\\\" and an escape\",\"l\":[1,2]}"},
      {"json", "[\"0123456789abcdef\\\\\",  \"x y\" ,\"é 😀 \\\"\"]",
       "[\"0123456789abcdef\\\\\",\"x y\",\"é 😀 \\\"\"]"},
  };
  for (const Case &c : cases) {
    TypeSpec type = parseTypeSpec(c.type);
    udfhost::Column column(type.code, type.bytes);
    ASSERT_NO_THROW(appendValue(column, type, c.input)) << c.input;
    EXPECT_EQ(valueText(*column.get(), 0), c.text ? c.text : c.input);
  }
}

// Random JSON documents, written compact and with white space between
// tokens: strings hold spaces, escapes and quotes at every offset, so that
// the 64-byte scan meets each of them at a chunk's edge. Each is stored as
// its compact text, and only the compact ones are taken as compact.
TEST(TypeTable, JsonIsStoredCompactWhereverItsSpacesFall) {
  std::mt19937 rng(29);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // Escapes last: half the documents have none, and are scanned 64 bytes at a time throughout.
  const char *pieces[] = {"a", "bc", " ", "  ", "é", ",", ":", "{", "[", "\\\"", "\\\\", "\\n"};
  const char *spaces[] = {" ", "\t", "\n", "\r", "  "};
  for (int round = 0; round < 400; ++round) {
    std::string doc, compact;
    bool spaced = round % 2 == 1;
    auto token = [&](const std::string &t) {
      doc += t;
      compact += t;
      if (spaced && pick(3) == 0) doc += spaces[pick(5)];
    };
    token("[");
    for (int k = 0, n = 1 + pick(40); k < n; ++k) {
      if (k > 0) token(",");
      if (pick(3) == 0) {
        token(std::to_string(pick(100000)));
        continue;
      }
      std::string str = "\"";
      for (int c = 0, m = pick(12); c < m; ++c) str += pieces[pick(round % 4 < 2 ? 9 : 12)];
      token(str + "\"");
    }
    token("]");
    SCOPED_TRACE(doc);
    EXPECT_EQ(isCompactJson(doc), doc == compact);
    TypeSpec type = parseTypeSpec("json");
    udfhost::Column column(type.code, type.bytes);
    ASSERT_NO_THROW(appendValue(column, type, doc));
    EXPECT_EQ(valueText(*column.get(), 0), compact);
  }
}

// The quick JSON check is never sure of text a strict parser refuses: every
// one-byte edit (a byte dropped, replaced or added, from an alphabet of
// JSON's own and of bytes it refuses) of documents that take the quick way.
// Where it is sure, the text is stored as its compact form, and taken as
// written only when it was compact.
TEST(TypeTable, QuickJsonCheckIsNeverSureOfBadJson) {
  const std::string seeds[] = {
      R"({"id":0,"tags":["a","b c"],"r":[-1.5,0,2e10,3.25E-7],"s":{"ok":true,"no":false,"n":null}})",
      "[123456789012345678,-0.12345678901234567,9e99]",
      R"([[],{},[{}],"\"\\\/\b\f\n\r\t", "é€𝄞",  -0.0 ,1E+2])",
      "\t{ \"k\" : [ 1 , 2 ] }\r\n",
  };
  const std::string alphabet[] = {"", "\"", "\\", ",", ":", "{", "}", "[", "]", " ", "\n", "0", "-", ".", "e",
                                  "x", "u", "t", "\x01", "\x7f", "\xc3", "\x80", "\xed\xa0\x80", std::string(1, '\0')};
  TypeSpec type = parseTypeSpec("json");
  int sure = 0;
  for (const std::string &seed : seeds) {
    EXPECT_NE(quickJsonCheck(seed), QuickJson::kUnsure) << seed;
    for (size_t at = 0; at <= seed.size(); ++at) {
      for (const std::string &byte : alphabet) {
        for (size_t replaced : {size_t{0}, size_t{1}}) {
          if (at + replaced > seed.size() || (byte.empty() && replaced == 0)) continue;
          std::string doc = seed.substr(0, at) + byte + seed.substr(at + replaced);
          QuickJson quick = quickJsonCheck(doc);
          if (quick == QuickJson::kUnsure) continue;
          ++sure;
          SCOPED_TRACE(doc);
          ASSERT_TRUE(nlohmann::json::accept(doc));
          std::string compact = nlohmann::json::parse(doc).dump();
          udfhost::Column column(type.code, type.bytes);
          ASSERT_TRUE(doc.find_first_not_of(" \t\r\n") != std::string::npos);
          bool asWritten = decodeJsonAsWritten(column, type, doc);
          EXPECT_EQ(asWritten, quick == QuickJson::kCompact);
          EXPECT_EQ(asWritten, isCompactJson(doc) && (doc[0] == '{' || doc[0] == '['));
          // The stored text parses as the document does, with no white space left outside strings.
          std::string stored = valueText(*column.get(), 0);
          EXPECT_TRUE(isCompactJson(stored));
          EXPECT_EQ(nlohmann::json::parse(stored).dump(), compact);
        }
      }
    }
  }
  EXPECT_GT(sure, 100);  // the edits that leave valid JSON take the quick way too
}

// The stored bytes of row r.
std::string storedBytesAt(const SUdfColumn &c, int32_t r) {
  const char *v = udfColDataGetData(&c, r);
  int32_t size = IS_VAR_DATA_TYPE(c.colMeta.type) ? udfColVarValueSize(c.colMeta.type, v) : c.colMeta.bytes;
  return std::string(v, static_cast<size_t>(size));
}

// Every value the fuzzer makes, of every type, prints as text that reads
// back as the same bytes: a reproducer holds what the call got.
TEST(GeneratedValues, EveryOneReadsBackFromItsText) {
  std::string types;
  for (const TypeRow &row : typeTable()) {
    if (row.code == TSDB_DATA_TYPE_NULL) continue;
    types += (types.empty() ? "" : ",") + spelled(row);
  }
  std::vector<ArgumentColumn> columns = parseArgumentTypes(types);
  for (const udfhost::Block &block : generateBlocks(columns, 11, 64, 40)) {
    const SUdfDataBlock &b = *block.get();
    for (int32_t j = 0; j < b.numOfCols; ++j) {
      const SUdfColumn &column = *b.udfCols[j];
      const TypeSpec &type = columns[static_cast<size_t>(j)].type;
      for (int32_t r = 0; r < b.numOfRows; ++r) {
        if (udfColDataIsNull(&column, r)) continue;
        std::string text = valueText(column, r);
        udfhost::Column again(type.code, type.bytes);
        ASSERT_NO_THROW(appendValue(again, type, text)) << type.name << ": " << text;
        EXPECT_EQ(storedBytesAt(*again.get(), 0), storedBytesAt(column, r)) << type.name << ": " << text;
      }
    }
  }
}

// The generator reaches each type's far ends: integer bounds, times far
// outside the years 0000-9999, subnormals, both zeros, NaN of either sign
// and the infinities.
TEST(GeneratedValues, ReachEveryTypesWholeRange) {
  struct Reach {
    const char *type;
    const char *what;
    bool (*seen)(const char *value);
  };
  const Reach reaches[] = {
      {"tinyint", "-128", [](const char *v) { return static_cast<int8_t>(*v) == INT8_MIN; }},
      {"utinyint", "255", [](const char *v) { return static_cast<uint8_t>(*v) == UINT8_MAX; }},
      {"bigint", "INT64_MIN", [](const char *v) { int64_t x; std::memcpy(&x, v, 8); return x == INT64_MIN; }},
      {"ubigint", "UINT64_MAX", [](const char *v) { uint64_t x; std::memcpy(&x, v, 8); return x == UINT64_MAX; }},
      {"timestamp", "INT64_MIN", [](const char *v) { int64_t x; std::memcpy(&x, v, 8); return x == INT64_MIN; }},
      {"timestamp", "INT64_MAX", [](const char *v) { int64_t x; std::memcpy(&x, v, 8); return x == INT64_MAX; }},
      {"timestamp", "a drawn time after year 9999 other than the bounds",
       [](const char *v) { int64_t x; std::memcpy(&x, v, 8); return x > 253402300800000 && x < INT64_MAX - 1; }},
      {"timestamp", "a drawn time before year 0 other than the bounds",
       [](const char *v) { int64_t x; std::memcpy(&x, v, 8); return x < -62167219200001 && x > INT64_MIN + 1; }},
      {"double", "a subnormal",
       [](const char *v) { double x; std::memcpy(&x, v, 8); return std::fpclassify(x) == FP_SUBNORMAL; }},
      {"double", "-0", [](const char *v) { double x; std::memcpy(&x, v, 8); return x == 0 && std::signbit(x); }},
      {"double", "a negative NaN",
       [](const char *v) { double x; std::memcpy(&x, v, 8); return std::isnan(x) && std::signbit(x); }},
      {"double", "-inf", [](const char *v) { double x; std::memcpy(&x, v, 8); return std::isinf(x) && x < 0; }},
      {"float", "a negative subnormal", [](const char *v) {
         float x; std::memcpy(&x, v, 4); return std::fpclassify(x) == FP_SUBNORMAL && x < 0; }},
      {"float", "a negative NaN",
       [](const char *v) { float x; std::memcpy(&x, v, 4); return std::isnan(x) && std::signbit(x); }},
      {"float", "a drawn value above 1e30 other than the largest",
       [](const char *v) { float x; std::memcpy(&x, v, 4); return std::isfinite(x) && x > 1e30f && x < 3.4e38f; }},
  };
  for (const Reach &reach : reaches) {
    std::vector<ArgumentColumn> columns = parseArgumentTypes(reach.type);
    bool seen = false;
    for (const udfhost::Block &block : generateBlocks(columns, 5, 256, 20)) {
      const SUdfColumn &column = *block.get()->udfCols[0];
      for (int32_t r = 0; r < block.rows() && !seen; ++r) {
        seen = !udfColDataIsNull(&column, r) && reach.seen(udfColDataGetData(&column, r));
      }
    }
    EXPECT_TRUE(seen) << reach.type << ": never " << reach.what;
  }
}

// A code no row has (as a new code would be before its row is written) is
// refused by every reader and writer of values, or shown as its bytes: none
// reads a table past its end.
TEST(TypeTable, AnUnknownCodeIsRefusedEverywhere) {
  for (int16_t code : {int16_t{TSDB_DATA_TYPE_MAX}, int16_t{TSDB_DATA_TYPE_MAX + 1}, int16_t{-1}, int16_t{999}}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(udfhost::typeRowOf(code), nullptr);
    EXPECT_EQ(udfhost::typeNameOf(code), "an unknown type");
    // The testing API.
    EXPECT_THROW(udfhost::testing::type(code), std::invalid_argument);
    EXPECT_THROW(udfhost::testing::fixed(code, 4), std::invalid_argument);
    EXPECT_THROW(udfhost::testing::column({code, 4}, {int64_t{1}}), std::invalid_argument);
    udfhost::Column column(code, 4);
    const char bytes[4] = {1, 2, 3, 4};
    column.appendFixed(bytes);
    EXPECT_THROW(udfhost::testing::values(*column.get()), std::invalid_argument);
    // udfrun: no decoder, no verbatim copy; a result of the code shows its bytes.
    TypeSpec declared{code, 4, 0, "x"};
    udfhost::Column target(code, 4);
    EXPECT_THROW(appendValue(target, declared, "1"), std::invalid_argument);
    EXPECT_FALSE(fieldReadsBackAsWritten(declared, "1", false));
    EXPECT_EQ(valueText(*column.get(), 0), "0x01020304");
    EXPECT_EQ(valueJson(*column.get(), 0), "\"0x01020304\"");
  }
}

}  // namespace
