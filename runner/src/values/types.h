// The column types a CSV header can name. Each type is one row of one table:
// its name, code and width rule, how its text is read into a column, how a
// column's value is written as text and as JSON, the edge values the fuzzer
// tries, and how a case file's expected value is compared. Adding a type is
// adding a row (types.cpp); every stage finds it there.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "udfhost/column.h"

namespace udfrun {

struct TypeRow;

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

enum class Width : uint8_t {
  kFixed,      // the row's bytes; no ( ) in the header
  kNeedsWidth, // the header gives the width in bytes, e.g. decimal(16)
  kVariable,   // length-prefixed; an optional ( ) caps the length
};

// How the fuzzer draws a value that is not an edge value.
enum class Draw : uint8_t {
  kEdgesOnly,  // one of the edge values
  kSigned,     // any value of the width
  kUnsigned,
  kFloat,      // normally distributed, scaled by a power of ten; or any bit pattern
  kTimestamp,  // milliseconds from 1938 to 2064, or of years 0000-9999, or any int64
  kText,       // characters that are hard on a parser; edges: empty and longest
  kJson,       // a small random document
  kHex,        // random bytes as hex; edges: empty and longest
  kFixedHex,   // up to the declared width of random bytes as hex
};

// How a case file's expected value is compared with the result.
enum class Match : uint8_t {
  kBytes,  // the encodings are the same
  kClose,  // within the case file's tolerance (float, double)
  kJson,   // JSON numbers stored as doubles within tolerance, else the bytes
};

struct TypeRow {
  const char *name;
  int16_t code;
  Width width;
  int32_t bytes;  // kFixed: the value's width
  int32_t unit;   // kVariable: content bytes a unit of declared width holds
  Decoder decode;
  Writer text;    // the CSV and table form, which reads back through decode
  Writer json;    // a JSON value
  std::span<const std::string_view> edges;
  Draw draw;
  Match match;
};

// Every type, in code order; varchar and binary share a code.
std::span<const TypeRow> typeTable();

// The row of a type code, or null for a code no row has.
const TypeRow *typeRowOf(int16_t code);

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
