// The CSV output's copy of a record that reads back as written: whatever the
// field, copying it must give the bytes that formatting its decoded value
// gives. Each case is parsed and formatted both ways and the two compared.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "input/parse.h"
#include "input/source.h"
#include "input/splitter.h"
#include "output/formatters.h"

namespace udfrun {
namespace {

struct Output {
  std::string text;
  size_t copied = 0;     // rows copied from the input
  size_t formatted = 0;  // fields formatted in rows not copied whole
};

Output csvOutput(const std::string &csv, bool copy) {
  std::unique_ptr<Source> source = memorySource(csv);
  Splitter splitter(*source, 64);
  std::vector<ArgumentColumn> columns = parseHeader(splitter.header(), 64);
  std::unique_ptr<Formatter> formatter = makeCsvFormatter(columns, "r", parseTypeSpec("int"));
  udfhost::Column result(TSDB_DATA_TYPE_INT, 4);  // no rows: every result is empty
  Output out;
  while (std::optional<RawBlock> raw = splitter.next()) {
    InputBlock input = parseBlock(*raw, columns, copy);
    if (copy) input.text = raw->text;
    for (const InputBlock::Span &span : input.verbatim) out.copied += span.length != InputBlock::kNotVerbatim;
    for (const FieldCopy &field : input.fieldCopies) out.formatted += field.formatted();
    formatter->block(input, *result.get(), out.text);
  }
  return out;
}

// The same output both ways; returns how many rows were copied.
size_t expectSameOutput(const std::string &header, const std::vector<std::string> &fields,
                        size_t *formattedFields = nullptr) {
  std::string csv = header + "\n";
  for (const std::string &f : fields) csv += f + "\n";
  Output formatted = csvOutput(csv, false), copied = csvOutput(csv, true);
  EXPECT_EQ(formatted.copied, 0u);
  if (formattedFields) *formattedFields = copied.formatted;
  std::vector<std::string> a, b;
  for (const Output *o : {&formatted, &copied}) {
    std::vector<std::string> &lines = o == &formatted ? a : b;
    size_t start = 0;
    for (size_t end; (end = o->text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(o->text.substr(start, end - start));
    }
  }
  EXPECT_EQ(a.size(), b.size()) << header;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    EXPECT_EQ(a[i], b[i]) << header << " input " << (i < fields.size() ? fields[i] : "");
  }
  return copied.copied;
}

TEST(UdfrunVerbatim, EveryFormOfEveryTypeCopiesAsItFormats) {
  struct Case {
    const char *header;
    std::vector<std::string> fields;
  };
  const std::vector<Case> cases = {
      {"b:bool", {"true", "false", "TRUE", "1", "0", "\"true\"", ""}},
      {"i:int", {"0", "-0", "+5", "007", "-12", "2147483647", "-2147483648", "999999999", "-999999999",
                 "\"5\"", "", "NULL"}},
      {"b:bigint", {"0", "-1", "123456789012345678", "-123456789012345678", "1234567890123456789",
                    "9223372036854775807", "-9223372036854775808", "00", "-0"}},
      {"u:uint", {"0", "4294967295", "+1", "01"}},
      {"t:tinyint", {"-128", "127", "-0", "08"}},
      {"d:double", {"0", "-0", "0.0", "12.30", "12.3", "-3.45", "1e3", "1000", "0.1", "0.0001", "0.001", "1e-04",
                    "100000000000000000000", "123456789012345", "1234567890123456", "123456789012345678", ".5",
                    "5.", "-0.5", "inf", "nan", "0.30000000000000004", "99.99", "1.5e-7", "\"1.5\""}},
      {"f:float", {"0", "0.1", "16777216", "16777217", "3.14159", "3.141593", "1234567", "123456", "0.3", "1e-45"}},
      {"ts:timestamp", {"2026-03-01T08:00:00.000Z", "2026-03-01T08:00:00Z", "2026-03-01T08:00:00.000z",
                        "2026-03-01T08:00:60.000Z", "2024-02-29T00:00:00.000Z", "2026-03-01T08:00:00.250+01:00",
                        "0000-01-01T00:00:00.000Z", "9999-12-31T23:59:59.999Z", "1700000000123", "0", "-1",
                        "\"2026-03-01T08:00:00.000Z\""}},
      {"s:varchar(16)", {"plain", "\"plain\"", "\"a,b\"", "\"say \"\"hi\"\"\"", "\"\"", "\"NULL\"", "NULL", "",
                         "tab\tx", "\"line\nbreak\"", "\"cr\r\nlf\"", "héé", "' q", " NULL ", " x ",
                         "abcdefghijklmnop"}},
      {"n:nchar(8)", {"plain", "héé", "\"a,b\"", "\"\"", "\"NULL\"", "\"x\""}},
      {"j:json", {"\"{\"\"unit\"\":\"\"C\"\",\"\"cal\"\":3}\"", "\"{ \"\"unit\"\" : \"\"C\"\" }\"", "\"[1,2]\"",
                  "\"[1, 2]\"", "{}", "\"{}\"", "[]", "\"\"\"s\"\"\"", "12.5", "null", "true", "\"{\"\"u\"\":\"\"\\u00e9\"\"}\"",
                  "\"{\"\"k\"\":1.50}\"", "\"{\"\"k\"\":\"\"é\"\"}\"", "\"{\"\"note\"\":\"\"a b\"\"}\"",
                  "\"{\"\"k\"\":\"\"a\\\"\" b\"\",\"\"l\"\":[1, 2]}\"", "\"{\"\"k\"\":\"\"a\\\"\"\"\", \"\"l\"\":1}\"",
                  "\"[\"\"x\\\\\"\",\"\" y\"\"]\"", ""}},
      {"g:geometry", {"0x0101000000", "0101000000"}},
      {"v:varbinary(4)", {"0x0102", "ff"}},
  };
  for (const Case &c : cases) expectSameOutput(c.header, c.fields);
}

TEST(UdfrunVerbatim, RowsOfTheBenchmarksFormAreCopied) {
  std::vector<std::string> rows = {
      "2026-03-01T08:00:00.000Z,101,21.4,40.5,greenhouse-north,\"{\"\"unit\"\":\"\"C\"\",\"\"fw\"\":\"\"2.1.0\"\"}\"",
      "2026-03-01T08:00:01.001Z,102,-3.45,95,cold-store,\"{\"\"unit\"\":\"\"C\"\",\"\"cal\"\":7}\"",
      "2026-03-01T08:00:02.002Z,,19.8,,roof-array,null",
      "2026-03-01T08:00:03.003Z,103,19.8,50.5,roof-array,\"{\"\"note\"\":\"\"sun, then rain\"\"}\"",
  };
  size_t copied = expectSameOutput("t:timestamp,i:int,d:double,h:double,s:varchar(32),m:json", rows);
  EXPECT_EQ(copied, 4u);
}

// A row with fields that do not read back as written is written field by
// field: the others are copied, and the common forms of other programs (no
// fraction or a short one, trailing zeros, quotes without need) are copied
// and completed, not formatted.
TEST(UdfrunVerbatim, RowsCopyFieldByField) {
  std::vector<std::string> rows = {
      "2026-03-01T08:00:00Z,+5,12.30,\"plain\",\"x\",null",
      "2026-03-01T08:00:00.5Z,007,5.,,NULL,\"{ \"\"a\"\": 1 }\"",
      "2024-02-29T23:59:59.25Z,1,-0.00,\"a,b\",abc,\"[1,2]\"",
      "2026-03-01T08:00:00.123456Z,NULL,100.000,NULL,\"\",{}",
      "2026-03-01T08:00:00.000+01:00,2,0.0,\"\",\"NULL\",[]",
      "2026-03-01T08:00:60Z,3,1.10,\"q\"\"\",\"é\",[]",
  };
  size_t formatted = 0;
  size_t copied = expectSameOutput("t:timestamp,i:int,d:double,s:varchar(16),n:nchar(8),j:json", rows, &formatted);
  EXPECT_EQ(copied, 0u);
  // +5, 007, the JSON with spaces, the offset, the leap second and é.
  EXPECT_EQ(formatted, 6u);
}

// Formatted JSON values that repeat are formatted once a block; an array
// and a string with the same characters are stored alike and differ only in
// how they were written, which the output keeps.
TEST(UdfrunVerbatim, RepeatedJsonKeepsEachValuesForm) {
  std::string csv = "j:json\n";
  for (int i = 0; i < 3; ++i) csv += "\"[1, 2]\"\n\"\"\"[1,2]\"\"\"\n\"{\"\"a\"\": 1}\"\n";
  std::string want;
  for (int i = 0; i < 3; ++i) want += "\"[1,2]\",\n\"\"\"[1,2]\"\"\",\n\"{\"\"a\"\":1}\",\n";
  EXPECT_EQ(csvOutput(csv, false).text, want);
  EXPECT_EQ(csvOutput(csv, true).text, want);
}

// Random numbers in the forms a program writes them: printf with a few
// decimals, and the shortest form of that value. Both ways must agree on
// every one, and many shortest forms, which are what the output writes, must
// be copied (not those in exponent notation or with more digits than the
// type always reads back).
TEST(UdfrunVerbatim, RandomNumbersCopyAsTheyFormat) {
  std::mt19937_64 rng(20261221);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (const char *type : {"double", "float"}) {
    std::vector<std::string> printed, shortest;
    for (int i = 0; i < 4000; ++i) {
      double magnitude = std::pow(10.0, static_cast<int>(unit(rng) * 24) - 12);
      double v = (unit(rng) - 0.5) * magnitude;
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%.*f", static_cast<int>(unit(rng) * 8), v);
      printed.push_back(buffer);
      double rounded = std::strtod(buffer, nullptr);
      auto end = std::string(type) == "double"
                     ? std::to_chars(buffer, buffer + sizeof buffer, rounded).ptr
                     : std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(rounded)).ptr;
      shortest.emplace_back(buffer, end);
    }
    expectSameOutput(std::string("x:") + type, printed);
    size_t copied = expectSameOutput(std::string("x:") + type, shortest);
    EXPECT_GT(copied, shortest.size() / 3) << type;
  }
}

}  // namespace
}  // namespace udfrun
