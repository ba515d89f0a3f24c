#include "values/types.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <stdexcept>

#include "values/decode.h"
#include "values/encode.h"
#include "values/json.h"
#include "veskudf.h"

namespace udfrun {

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
    {"null", TSDB_DATA_TYPE_NULL, Width::kFixed, 0, 0, decodeNull, writeNullText, writeNullJson, {},
     Draw::kEdgesOnly, Match::kBytes},
    {"bool", TSDB_DATA_TYPE_BOOL, Width::kFixed, 1, 0, decodeBool, writeBool, writeBool, kBoolValues,
     Draw::kEdgesOnly, Match::kBytes},
    {"tinyint", TSDB_DATA_TYPE_TINYINT, Width::kFixed, 1, 0, decodeInteger<int8_t>, writeInteger<int8_t>,
     writeInteger<int8_t>, kInt8Edges, Draw::kSigned, Match::kBytes},
    {"smallint", TSDB_DATA_TYPE_SMALLINT, Width::kFixed, 2, 0, decodeInteger<int16_t>, writeInteger<int16_t>,
     writeInteger<int16_t>, kInt16Edges, Draw::kSigned, Match::kBytes},
    {"int", TSDB_DATA_TYPE_INT, Width::kFixed, 4, 0, decodeInteger<int32_t>, writeInteger<int32_t>,
     writeInteger<int32_t>, kInt32Edges, Draw::kSigned, Match::kBytes},
    {"bigint", TSDB_DATA_TYPE_BIGINT, Width::kFixed, 8, 0, decodeInteger<int64_t>, writeInteger<int64_t>,
     writeInteger<int64_t>, kInt64Edges, Draw::kSigned, Match::kBytes},
    {"float", TSDB_DATA_TYPE_FLOAT, Width::kFixed, 4, 0, decodeFloat<float>, writeFloatText<float>,
     writeFloatJson<float>, kFloatEdges, Draw::kFloat, Match::kClose},
    {"double", TSDB_DATA_TYPE_DOUBLE, Width::kFixed, 8, 0, decodeFloat<double>, writeFloatText<double>,
     writeFloatJson<double>, kDoubleEdges, Draw::kFloat, Match::kClose},
    {"varchar", TSDB_DATA_TYPE_VARCHAR, Width::kVariable, 0, 1, decodeVarchar, writeVarcharText,
     writeVarcharJson, {}, Draw::kText, Match::kBytes},
    {"binary", TSDB_DATA_TYPE_BINARY, Width::kVariable, 0, 1, decodeVarchar, writeVarcharText,
     writeVarcharJson, {}, Draw::kText, Match::kBytes},
    {"timestamp", TSDB_DATA_TYPE_TIMESTAMP, Width::kFixed, 8, 0, decodeTimestamp, writeTimestampText,
     writeTimestampJson, kTimestampEdges, Draw::kTimestamp, Match::kBytes},
    {"nchar", TSDB_DATA_TYPE_NCHAR, Width::kVariable, 0, 4, decodeNchar, writeNcharText, writeNcharJson, {},
     Draw::kText, Match::kBytes},
    {"utinyint", TSDB_DATA_TYPE_UTINYINT, Width::kFixed, 1, 0, decodeInteger<uint8_t>, writeInteger<uint8_t>,
     writeInteger<uint8_t>, kUint8Edges, Draw::kUnsigned, Match::kBytes},
    {"usmallint", TSDB_DATA_TYPE_USMALLINT, Width::kFixed, 2, 0, decodeInteger<uint16_t>,
     writeInteger<uint16_t>, writeInteger<uint16_t>, kUint16Edges, Draw::kUnsigned, Match::kBytes},
    {"uint", TSDB_DATA_TYPE_UINT, Width::kFixed, 4, 0, decodeInteger<uint32_t>, writeInteger<uint32_t>,
     writeInteger<uint32_t>, kUint32Edges, Draw::kUnsigned, Match::kBytes},
    {"ubigint", TSDB_DATA_TYPE_UBIGINT, Width::kFixed, 8, 0, decodeInteger<uint64_t>, writeInteger<uint64_t>,
     writeInteger<uint64_t>, kUint64Edges, Draw::kUnsigned, Match::kBytes},
    {"json", TSDB_DATA_TYPE_JSON, Width::kVariable, 0, 1, decodeJson, writeJsonText, writeJsonJson, kJsonEdges,
     Draw::kJson, Match::kJson},
    {"varbinary", TSDB_DATA_TYPE_VARBINARY, Width::kNeedsWidth, 0, 0, decodeOpaque, writeFixedHexText,
     writeFixedHexJson, {}, Draw::kFixedHex, Match::kBytes},
    {"decimal", TSDB_DATA_TYPE_DECIMAL, Width::kNeedsWidth, 0, 0, decodeOpaque, writeFixedHexText,
     writeFixedHexJson, {}, Draw::kFixedHex, Match::kBytes},
    {"blob", TSDB_DATA_TYPE_BLOB, Width::kNeedsWidth, 0, 0, decodeOpaque, writeFixedHexText, writeFixedHexJson,
     {}, Draw::kFixedHex, Match::kBytes},
    {"mediumblob", TSDB_DATA_TYPE_MEDIUMBLOB, Width::kNeedsWidth, 0, 0, decodeOpaque, writeFixedHexText,
     writeFixedHexJson, {}, Draw::kFixedHex, Match::kBytes},
    {"geometry", TSDB_DATA_TYPE_GEOMETRY, Width::kVariable, 0, 1, decodeGeometry, writePrefixedHexText,
     writePrefixedHexJson, {}, Draw::kHex, Match::kBytes},
};

// A code's row, found by index: the writers are chosen for every block.
constexpr auto kRowOfCode = [] {
  std::array<const TypeRow *, TSDB_DATA_TYPE_MAX> rows{};
  for (const TypeRow &row : kTypes) {
    if (rows[row.code] == nullptr) rows[row.code] = &row;
  }
  return rows;
}();

// Integer columns of another width than their type's print by their width,
// as the column says.
Writer integerWriterByWidth(const SUdfColumn &column) {
  int16_t code = column.colMeta.type;
  bool isSigned = code >= TSDB_DATA_TYPE_TINYINT && code <= TSDB_DATA_TYPE_BIGINT;
  if (!isSigned && !(code >= TSDB_DATA_TYPE_UTINYINT && code <= TSDB_DATA_TYPE_UBIGINT)) return nullptr;
  bool isUnsigned = column.colMeta.type >= TSDB_DATA_TYPE_UTINYINT && column.colMeta.type <= TSDB_DATA_TYPE_UBIGINT;
  switch (column.colMeta.bytes) {
    case 1: return isUnsigned ? writeInteger<uint8_t> : writeInteger<int8_t>;
    case 2: return isUnsigned ? writeInteger<uint16_t> : writeInteger<int16_t>;
    case 4: return isUnsigned ? writeInteger<uint32_t> : writeInteger<int32_t>;
    case 8: return isUnsigned ? writeInteger<uint64_t> : writeInteger<int64_t>;
    default: return nullptr;
  }
}

// The row whose writers fit the column, or null when its bytes are to be
// shown as hex.
const TypeRow *writableRow(const SUdfColumn &column) {
  const TypeRow *row = typeRowOf(column.colMeta.type);
  if (row == nullptr) return nullptr;
  if (row->width != Width::kFixed || row->bytes == 0 || column.colMeta.bytes == row->bytes) return row;
  return nullptr;
}

constexpr int32_t kMaxPrefixed = UINT16_MAX;  // what a VarDataLenT prefix can say

// A declared width reaches the plug-in in colMeta.bytes as the widest value's
// whole size: N content bytes (N characters of 4 bytes for NCHAR) and the
// length prefix, as a host sizes a row of the column. Without a declared
// width, bytes stays 0 and declares nothing.
int32_t declaredBytes(int32_t width, int32_t unit) {
  return width == -1 ? 0 : width * unit + static_cast<int32_t>(VARSTR_HEADER_SIZE);
}

}  // namespace

std::span<const TypeRow> typeTable() { return kTypes; }

const TypeRow *typeRowOf(int16_t code) {
  return code >= 0 && code < TSDB_DATA_TYPE_MAX ? kRowOfCode[code] : nullptr;
}

Writer textWriterFor(const SUdfColumn &column) {
  if (const TypeRow *row = writableRow(column)) return row->text;
  if (Writer integer = integerWriterByWidth(column)) return integer;
  return writeFixedHexText;
}

Writer jsonWriterFor(const SUdfColumn &column) {
  if (const TypeRow *row = writableRow(column)) return row->json;
  if (Writer integer = integerWriterByWidth(column)) return integer;
  return writeFixedHexJson;
}

std::string knownTypeNames() {
  std::string names;
  for (const TypeRow &t : kTypes) {
    if (!names.empty()) names += ", ";
    names += t.name;
    if (t.width == Width::kNeedsWidth) names += "(N)";
    if (t.width == Width::kVariable && t.code != TSDB_DATA_TYPE_JSON) names += "[(N)]";
  }
  return names;
}

TypeSpec parseTypeSpec(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string base = lower;
  int32_t width = -1;
  if (size_t open = lower.find('('); open != std::string::npos) {
    if (lower.back() != ')') {
      throw std::invalid_argument("type '" + std::string(text) + "' has an unclosed '('");
    }
    base = lower.substr(0, open);
    std::string_view digits(lower.data() + open + 1, lower.size() - open - 2);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), width);
    if (ec != std::errc() || end != digits.data() + digits.size() || width <= 0) {
      throw std::invalid_argument("type '" + std::string(text) + "' needs a positive whole width in ( )");
    }
  }
  const TypeRow *known = std::find_if(std::begin(kTypes), std::end(kTypes), [&](const TypeRow &t) { return base == t.name; });
  if (known == std::end(kTypes)) {
    throw std::invalid_argument("unknown type '" + std::string(text) + "'; known types: " + knownTypeNames());
  }

  TypeSpec parsed;
  parsed.code = known->code;
  parsed.name = lower;
  switch (known->width) {
    case Width::kFixed:
      if (width != -1) {
        throw std::invalid_argument("type '" + std::string(known->name) + "' has a fixed width; drop the ( )");
      }
      parsed.bytes = known->bytes;
      break;
    case Width::kNeedsWidth:
      if (width == -1) {
        throw std::invalid_argument("type '" + std::string(known->name) + "' needs its width in bytes, e.g. " +
                                    known->name + "(16)");
      }
      if (width > kMaxOpaqueWidth) {
        throw std::invalid_argument("type '" + std::string(text) + "' is wider than a value can be (" +
                                    std::to_string(kMaxOpaqueWidth) + " bytes)");
      }
      parsed.bytes = width;
      break;
    case Width::kVariable: {
      // A JSON value's size follows from its tag byte, and a host declares
      // no width for it.
      if (known->code == TSDB_DATA_TYPE_JSON && width != -1) {
        throw std::invalid_argument("type 'json' takes no width: a JSON value's size follows from its tag; "
                                    "drop the ( )");
      }
      // NCHAR content is 4 bytes a character; N counts characters for it.
      int32_t unit = known->unit;
      int32_t limit = kMaxPrefixed / unit;
      if (width > limit) {
        throw std::invalid_argument("type '" + std::string(text) + "' is wider than a value can be (" +
                                    std::to_string(limit) + ")");
      }
      parsed.maxContent = (width == -1 ? limit : width) * unit;
      parsed.bytes = declaredBytes(width, unit);
      break;
    }
  }
  return parsed;
}

void checkBlockFits(const TypeSpec &type, int32_t blockRows) {
  if (IS_VAR_DATA_TYPE(type.code) || type.bytes <= 0) return;
  // The capacity the helpers reach for blockRows rows: 8, then x1.5 steps.
  int64_t capacity = 8;
  while (capacity < blockRows) capacity = static_cast<int64_t>(static_cast<double>(capacity) * UDF_MEMORY_EXP_GROWTH);
  if (capacity * type.bytes > INT32_MAX) {
    throw std::invalid_argument(
        "type '" + type.name + "' is too wide for blocks of " + std::to_string(blockRows) + " rows: a column of " +
        std::to_string(capacity) + " rows of " + std::to_string(type.bytes) + " bytes passes the limit of " +
        std::to_string(INT32_MAX) + " bytes; use fewer --block-rows");
  }
}

}  // namespace udfrun
