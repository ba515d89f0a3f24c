// Typed values: CSV text into a column's encoding, and a column's value back
// into text or JSON.
//
// Text forms, by type:
//   bool                    true/false (or 1/0), any case
//   integer types           decimal digits with an optional sign, range-checked
//   float, double           decimal or exponent notation, inf, nan
//   timestamp               milliseconds since 1970-01-01 UTC, or ISO 8601
//                           "2026-03-01T12:00:00.250Z" (offsets like +02:00
//                           accepted; no zone means UTC)
//   varchar, binary         the text's bytes as they stand
//   nchar                   UTF-8 text, stored as UCS-4 (4 bytes a character,
//                           little-endian)
//   json                    JSON text: null, true/false, whole numbers (as
//                           bigint; larger ones as double), other numbers (as
//                           double), strings (as nchar); objects and arrays,
//                           which a JSON value has no tag for, are stored as
//                           their compact text in a string
//   geometry                hex of the value's bytes (e.g. WKB), "0x" optional
//   varbinary, decimal, blob, mediumblob (N)
//                           hex of at most N bytes, zero-padded to N
//
// Every function here may run on several threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "udfhost/column.h"
#include "values/types.h"

namespace udfrun {

// The deepest nesting of arrays and objects a JSON value may have.
constexpr int kMaxJsonDepth = 512;

// Appends the field's value (not null) to the column. Throws
// std::invalid_argument with a message saying what is wrong, std::bad_alloc
// when the column cannot grow.
void appendValue(udfhost::Column &column, const TypeSpec &type, std::string_view text);

// How a JSON value stored as a string is to be shown: a JSON object or array
// and a JSON string holding the same text are stored alike.
enum class JsonShape : uint8_t {
  kUnknown,    // look at the text: a valid array or object shows as one
  kString,     // it was written as a JSON string
  kContainer,  // it was written as an array or object
};

// The value of a non-null row as text in the forms above (JSON as JSON text,
// timestamps in ISO 8601 UTC for years 0 to 9999, else as milliseconds).
// Appends to `out`; the row must be valid in the column.
void appendValueText(std::string &out, const SUdfColumn &column, int32_t row, JsonShape shape = JsonShape::kUnknown);
std::string valueText(const SUdfColumn &column, int32_t row);

// The value of a non-null row as a JSON value: numbers as numbers (NaN and
// the infinities, which JSON lacks, as the strings "NaN", "Infinity" and
// "-Infinity"), text as strings (invalid UTF-8 replaced by U+FFFD), opaque
// bytes and timestamps as their text form in a string.
void appendValueJson(std::string &out, const SUdfColumn &column, int32_t row, JsonShape shape = JsonShape::kUnknown);
std::string valueJson(const SUdfColumn &column, int32_t row);

// Appends `text` as a quoted JSON string.
void appendJsonString(std::string &out, std::string_view text);

// Whether `text` is a JSON array or object within the depth limit.
bool isJsonContainer(std::string_view text);

// UTF-8 <-> UCS-4 little-endian; invalid input throws std::invalid_argument,
// invalid code points decode as U+FFFD.
void appendUtf8AsUcs4(std::string &out, std::string_view utf8);
std::string ucs4ToUtf8(std::string_view ucs4);
void appendUcs4AsUtf8(std::string &out, std::string_view ucs4);

}  // namespace udfrun
