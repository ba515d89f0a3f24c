// The column types: one row each, seen by the host layer, udfrun and the
// coverage driver alike. A row says the type's code and name, how wide its
// values are, how its bytes hold a value (which picks the readers and
// writers of every layer: text and JSON, the testing API, the coverage
// driver's bytes, the copy of a field as it was written), whether its text
// may need CSV quotes, the edge values the fuzzer tries and how a case
// file's expected value is compared. Adding a type is adding a row
// (types.cpp); a new kind of bytes also needs its readers and writers.
// Nothing outside the table tells types apart by the order of their codes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace udfhost {

enum class Width : uint8_t {
  kFixed,       // the row's bytes; no ( ) in the header
  kNeedsWidth,  // the header gives the width in bytes, e.g. decimal(16)
  kVariable,    // length-prefixed; an optional ( ) caps the length
};

// How a value's bytes hold it.
enum class Form : uint8_t {
  kNone,       // the NULL type: every row is null, no bytes
  kBool,       // one byte, 0 or 1
  kSigned,     // two's complement, of the row's bytes
  kUnsigned,
  kFloat,      // IEEE 754, of the row's bytes
  kTimestamp,  // milliseconds since 1970 as a signed 64-bit number
  kText,       // length-prefixed bytes shown as text
  kHexBytes,   // length-prefixed bytes shown as hex
  kUcs4,       // length-prefixed UCS-4, shown as UTF-8
  kJson,       // a tag byte (a type code) and the value (json.cpp)
  kOpaque,     // the declared width of bytes, shown as hex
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
  const char *name;  // as in a CSV header, lower case
  int16_t code;      // TSDB_DATA_TYPE_*
  Width width;
  int32_t bytes;     // kFixed: the value's width
  int32_t unit;      // kVariable: content bytes a unit of declared width holds
  Form form;
  bool mayNeedQuotes;  // its text can hold a byte that CSV quotes, or be empty
  std::span<const std::string_view> edges;
  Draw draw;
  Match match;
};

// Every type, in code order; varchar and binary share a code (varchar's row
// comes first, so a code finds it).
std::span<const TypeRow> typeTable();

// The row of a type code, or null for a code no row has.
const TypeRow *typeRowOf(int16_t code);

// The type's name in upper case ("INT"), or "an unknown type".
std::string typeNameOf(int16_t code);

}  // namespace udfhost
