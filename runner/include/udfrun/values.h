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
//                           bigint), other numbers (as double), strings (as
//                           nchar); objects and arrays, which a JSON value has
//                           no tag for, are stored as their compact text in a
//                           string
//   geometry                hex of the value's bytes (e.g. WKB), "0x" optional
//   varbinary, decimal, blob, mediumblob (N)
//                           hex of at most N bytes, zero-padded to N
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "udfhost/column.h"
#include "udfrun/types.h"

namespace udfrun {

// Appends the field's value (not null) to the column. Throws
// std::invalid_argument with a message saying what is wrong.
void appendValue(udfhost::Column &column, const TypeSpec &type, std::string_view text);

// The value of a non-null row as text in the forms above (JSON as JSON text,
// timestamps in ISO 8601 UTC). The row must be valid in the column.
std::string valueText(const SUdfColumn &column, int32_t row);

// The value of a non-null row as JSON.
nlohmann::json valueJson(const SUdfColumn &column, int32_t row);

// UTF-8 <-> UCS-4 little-endian; invalid input throws std::invalid_argument,
// invalid code points decode as U+FFFD.
std::string utf8ToUcs4(std::string_view utf8);
std::string ucs4ToUtf8(std::string_view ucs4);

}  // namespace udfrun
