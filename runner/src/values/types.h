// The column types a CSV header can name, and how wide each is in memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace udfrun {

struct TypeSpec {
  int16_t code = 0;   // TSDB_DATA_TYPE_*
  // Fixed-width: the value width. VARCHAR, NCHAR, GEOMETRY with a declared
  // width N: N + 2, or 4N + 2 for NCHAR (content and prefix); otherwise 0.
  int32_t bytes = 0;
  // Variable-length: the most content bytes a value may have.
  int32_t maxContent = 0;
  std::string name;   // as written back in headers, e.g. "varchar(20)"
};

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
