#include "udfhost/types.h"

#include <array>
#include <cctype>

#include "vesk.h"

namespace udfhost {

namespace {

using std::string_view;

// Edge values the fuzzer tries: the limits, their neighbours, and what a
// parser finds awkward.
constexpr string_view kBoolValues[] = {"true", "false", "1", "0"};
constexpr string_view kInt8Edges[] = {"-128", "127", "0", "1", "-127", "126", "-1"};
constexpr string_view kInt16Edges[] = {"-32768", "32767", "0", "1", "-32767", "32766", "-1"};
constexpr string_view kInt32Edges[] = {"-2147483648", "2147483647", "0", "1", "-2147483647", "2147483646", "-1"};
constexpr string_view kInt64Edges[] = {"-9223372036854775808", "9223372036854775807", "0", "1",
                                       "-9223372036854775807", "9223372036854775806", "-1"};
constexpr string_view kUint8Edges[] = {"0", "255", "0", "1", "1", "254", "2"};
constexpr string_view kUint16Edges[] = {"0", "65535", "0", "1", "1", "65534", "2"};
constexpr string_view kUint32Edges[] = {"0", "4294967295", "0", "1", "1", "4294967294", "2"};
constexpr string_view kUint64Edges[] = {"0", "18446744073709551615", "0", "1", "1", "18446744073709551614", "2"};
// Floats: both zeros, NaN of either sign, the infinities, the largest
// values, the smallest subnormal and normal values and the largest subnormal,
// each with either sign.
constexpr string_view kFloatEdges[] = {
    "0",  "-0", "nan", "-nan", "inf", "-inf", "1", "-1", "3.4028235e+38", "-3.4028235e+38", "1e-45", "-1e-45",
    "1.1754944e-38", "-1.1754944e-38", "1.1754942e-38", "-1.1754942e-38"};
constexpr string_view kDoubleEdges[] = {
    "0", "-0", "nan", "-nan", "inf", "-inf", "1", "-1", "1.7976931348623157e+308", "-1.7976931348623157e+308",
    "5e-324", "-5e-324", "2.2250738585072014e-308", "-2.2250738585072014e-308", "2.225073858507201e-308",
    "-2.225073858507201e-308"};
// Any int64 is a time: its bounds, and the first and last milliseconds that
// print as dates (years 0000 and 9999) with their neighbours outside.
constexpr string_view kTimestampEdges[] = {"0", "-1", "253402300799999", "253402300800000", "-62167219200000",
                                           "-62167219200001", "-62135596800000", "-9223372036854775808",
                                           "9223372036854775807", "-9223372036854775807", "9223372036854775806",
                                           "2026-03-01T12:00:00.250Z"};
// A long string value: 4000 characters.
constexpr auto kLongJsonString = [] {
  std::array<char, 4002> text{};
  text.fill('j');
  text.front() = text.back() = '"';
  return text;
}();
constexpr string_view kJsonEdges[] = {
    "null", "true", "false", "0", "-9223372036854775808", "9223372036854775807", "1.5", "-0.0", "1e308",
    "-1e-308", "\"\"", "\"text \\u2713 \\\"q\\\"\"", "{}", "[]", "{\"a\":[1,2,{\"b\":null}]}",
    "[null,true,\"x\"]", string_view(kLongJsonString.data(), kLongJsonString.size())};

// Fixed widths are the host's; the opaque fixed-width types take theirs from
// the header, e.g. decimal(16).
constexpr TypeRow kTypes[] = {
    {"null", TSDB_DATA_TYPE_NULL, Width::kFixed, 0, 0, Form::kNone, false, {}, Draw::kEdgesOnly, Match::kBytes},
    {"bool", TSDB_DATA_TYPE_BOOL, Width::kFixed, 1, 0, Form::kBool, false, kBoolValues,
     Draw::kEdgesOnly, Match::kBytes},
    {"tinyint", TSDB_DATA_TYPE_TINYINT, Width::kFixed, 1, 0, Form::kSigned, false, kInt8Edges,
     Draw::kSigned, Match::kBytes},
    {"smallint", TSDB_DATA_TYPE_SMALLINT, Width::kFixed, 2, 0, Form::kSigned, false, kInt16Edges,
     Draw::kSigned, Match::kBytes},
    {"int", TSDB_DATA_TYPE_INT, Width::kFixed, 4, 0, Form::kSigned, false, kInt32Edges, Draw::kSigned, Match::kBytes},
    {"bigint", TSDB_DATA_TYPE_BIGINT, Width::kFixed, 8, 0, Form::kSigned, false, kInt64Edges,
     Draw::kSigned, Match::kBytes},
    {"float", TSDB_DATA_TYPE_FLOAT, Width::kFixed, 4, 0, Form::kFloat, false, kFloatEdges, Draw::kFloat, Match::kClose},
    {"double", TSDB_DATA_TYPE_DOUBLE, Width::kFixed, 8, 0, Form::kFloat, false, kDoubleEdges,
     Draw::kFloat, Match::kClose},
    {"varchar", TSDB_DATA_TYPE_VARCHAR, Width::kVariable, 0, 1, Form::kText, true, {}, Draw::kText, Match::kBytes},
    {"binary", TSDB_DATA_TYPE_BINARY, Width::kVariable, 0, 1, Form::kText, true, {}, Draw::kText, Match::kBytes},
    {"timestamp", TSDB_DATA_TYPE_TIMESTAMP, Width::kFixed, 8, 0, Form::kTimestamp, false, kTimestampEdges,
     Draw::kTimestamp, Match::kBytes},
    {"nchar", TSDB_DATA_TYPE_NCHAR, Width::kVariable, 0, 4, Form::kUcs4, true, {}, Draw::kText, Match::kBytes},
    {"utinyint", TSDB_DATA_TYPE_UTINYINT, Width::kFixed, 1, 0, Form::kUnsigned, false, kUint8Edges,
     Draw::kUnsigned, Match::kBytes},
    {"usmallint", TSDB_DATA_TYPE_USMALLINT, Width::kFixed, 2, 0, Form::kUnsigned, false, kUint16Edges,
     Draw::kUnsigned, Match::kBytes},
    {"uint", TSDB_DATA_TYPE_UINT, Width::kFixed, 4, 0, Form::kUnsigned, false, kUint32Edges,
     Draw::kUnsigned, Match::kBytes},
    {"ubigint", TSDB_DATA_TYPE_UBIGINT, Width::kFixed, 8, 0, Form::kUnsigned, false, kUint64Edges,
     Draw::kUnsigned, Match::kBytes},
    {"json", TSDB_DATA_TYPE_JSON, Width::kVariable, 0, 1, Form::kJson, true, kJsonEdges, Draw::kJson, Match::kJson},
    {"varbinary", TSDB_DATA_TYPE_VARBINARY, Width::kNeedsWidth, 0, 0, Form::kOpaque, true, {},
     Draw::kFixedHex, Match::kBytes},
    {"decimal", TSDB_DATA_TYPE_DECIMAL, Width::kNeedsWidth, 0, 0, Form::kOpaque, true, {},
     Draw::kFixedHex, Match::kBytes},
    {"blob", TSDB_DATA_TYPE_BLOB, Width::kNeedsWidth, 0, 0, Form::kOpaque, true, {}, Draw::kFixedHex, Match::kBytes},
    {"mediumblob", TSDB_DATA_TYPE_MEDIUMBLOB, Width::kNeedsWidth, 0, 0, Form::kOpaque, true, {},
     Draw::kFixedHex, Match::kBytes},
    {"geometry", TSDB_DATA_TYPE_GEOMETRY, Width::kVariable, 0, 1, Form::kHexBytes, true, {}, Draw::kHex, Match::kBytes},
};

// A code's row, found by index: the writers are chosen for every block.
constexpr auto kRowOfCode = [] {
  std::array<const TypeRow *, TSDB_DATA_TYPE_MAX> rows{};
  for (const TypeRow &row : kTypes) {
    if (rows[row.code] == nullptr) rows[row.code] = &row;
  }
  return rows;
}();

}  // namespace

std::span<const TypeRow> typeTable() { return kTypes; }

const TypeRow *typeRowOf(int16_t code) {
  return code >= 0 && code < TSDB_DATA_TYPE_MAX ? kRowOfCode[code] : nullptr;
}

std::string typeNameOf(int16_t code) {
  const TypeRow *row = typeRowOf(code);
  if (row == nullptr) return "an unknown type";
  std::string name = row->name;
  for (char &c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace udfhost
