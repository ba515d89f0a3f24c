// The column types a CSV header can name: the rows of udfhost/types.h, and
// for each kind of bytes the decoder that reads a field's text into a column
// and the writers of a value as text and as JSON.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "udfhost/column.h"
#include "udfhost/types.h"

namespace udfrun {

using udfhost::Draw;
using udfhost::Form;
using udfhost::Match;
using udfhost::TypeRow;
using udfhost::typeRowOf;
using udfhost::typeTable;
using udfhost::Width;

struct TypeSpec {
  int16_t code = 0;   // TSDB_DATA_TYPE_*
  // Fixed-width: the value width. VARCHAR, NCHAR, GEOMETRY with a declared
  // width N: N + 2, or 4N + 2 for NCHAR (content and prefix); otherwise 0.
  int32_t bytes = 0;
  // Variable-length: the most content bytes a value may have.
  int32_t maxContent = 0;
  std::string name;   // as written back in headers, e.g. "varchar(20)"
};

// How a JSON value stored as a string is to be shown: a JSON object or array
// and a JSON string holding the same text are stored alike.
enum class JsonShape : uint8_t {
  kUnknown,    // look at the text: a valid array or object shows as one
  kString,     // it was written as a JSON string
  kContainer,  // it was written as an array or object
};

// Reads a field's text (not null) into the column. Throws
// std::invalid_argument saying what is wrong, std::bad_alloc when the column
// cannot grow.
using Decoder = void (*)(udfhost::Column &column, const TypeSpec &type, std::string_view text);
// Appends the non-null row's value to `out`.
using Writer = void (*)(std::string &out, const SUdfColumn &column, int32_t row, JsonShape shape);

// The decoder of the type's text.
Decoder decoderOf(const TypeRow &row);

// The writers for a column's values: its row's, or the hex of the bytes when
// the code is unknown or the column's width is not the type's.
Writer textWriterFor(const SUdfColumn &column);
Writer jsonWriterFor(const SUdfColumn &column);

// Parses "int", "varchar", "varchar(20)", "varbinary(16)", ... (case-insensitive).
// Throws std::invalid_argument with a message listing the known names.
TypeSpec parseTypeSpec(std::string_view text);

// The widest value an opaque fixed-width type (varbinary, decimal, blob,
// mediumblob) may declare, as for a length-prefixed value.
constexpr int32_t kMaxOpaqueWidth = 65535;

// Throws std::invalid_argument when a column of this type could not hold a
// block of `blockRows` rows: its data area, at the capacity the column
// helpers grow to for that many rows, would pass 2^31 - 1 bytes.
void checkBlockFits(const TypeSpec &type, int32_t blockRows);

// The type names for --help and error messages.
std::string knownTypeNames();

}  // namespace udfrun
