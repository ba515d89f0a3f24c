// Typed values: CSV text into a column's encoding, and a column's value back
// into text or JSON, through the type table (types.h). The work is split by
// job: decode.cpp (text to column), encode.cpp (column to text and JSON),
// json.cpp (the json type and JSON strings), unicode.cpp (UTF-8, UCS-4).
//
// Text forms, by type:
//   bool                    true/false (or 1/0), any case
//   integer types           decimal digits with an optional sign, range-checked
//                           (-0 is 0, unsigned too)
//   float, double           decimal or exponent notation, inf, nan; too small
//                           gives the nearest value, too large is refused
//   timestamp               milliseconds since 1970-01-01 UTC, or RFC 3339
//                           "2026-03-01T12:00:00.250Z" with a space or t,
//                           +HH offsets, no seconds, no zone (UTC) accepted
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
#include <stdexcept>
#include <string>
#include <string_view>

#include "udfhost/column.h"
#include "values/json.h"
#include "values/types.h"
#include "values/unicode.h"

namespace udfrun {

// Appends the field's value (not null) to the column. Throws
// std::invalid_argument with a message saying what is wrong, std::bad_alloc
// when the column cannot grow.
inline void appendValue(udfhost::Column &column, const TypeSpec &type, std::string_view text) {
  const TypeRow *row = typeRowOf(type.code);
  if (row == nullptr) throw std::invalid_argument("a column of an unknown type code");
  decoderOf(*row)(column, type, text);
}

// The value of a non-null row as text in the forms above (JSON as JSON text,
// timestamps in ISO 8601 UTC for years 0 to 9999, else as milliseconds).
// Appends to `out`; the row must be valid in the column. A loop over one
// column's rows picks the writer once with textWriterFor.
inline void appendValueText(std::string &out, const SUdfColumn &column, int32_t row,
                            JsonShape shape = JsonShape::kUnknown) {
  textWriterFor(column)(out, column, row, shape);
}
std::string valueText(const SUdfColumn &column, int32_t row);

// The value of a non-null row as a JSON value: numbers as numbers (NaN and
// the infinities, which JSON lacks, as the strings "NaN", "Infinity" and
// "-Infinity", -0 as -0.0), text as strings (text that is not UTF-8 as
// {"hex":"0x..."}), opaque bytes and timestamps as their text form in a string,
// a json column's JSON null as {"json":null} (writeJsonJson).
inline void appendValueJson(std::string &out, const SUdfColumn &column, int32_t row,
                            JsonShape shape = JsonShape::kUnknown) {
  jsonWriterFor(column)(out, column, row, shape);
}
std::string valueJson(const SUdfColumn &column, int32_t row);

}  // namespace udfrun
