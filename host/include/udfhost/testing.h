// In-process tests of a UDF: build argument columns from typed values, call
// the function (a loaded plug-in or a function pointer) on them as the host
// would, read the result back as values and hold it to the checker.
//
//   using namespace udfhost::testing;
//   udfhost::Plugin plugin = load("build/libmy_udf.so");
//   Block args = block(column(type(TSDB_DATA_TYPE_INT), {21, kNull, -4}));
//   CallResult r = call(plugin, args, type(TSDB_DATA_TYPE_INT));
//   EXPECT_TRUE(r.ok()) << r.describe();
//   EXPECT_EQ(r.values(), (std::vector<Value>{42, kNull, -8}));
//
// Everything here throws std::invalid_argument, with the row and the reason,
// for a value that does not fit its column, and std::bad_alloc when memory
// runs out; a plug-in's own failures come back in CallResult.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "udfhost/checker.h"
#include "udfhost/column.h"
#include "udfhost/plugin.h"
#include "udfhost/verdict.h"
#include "veskudf.h"

namespace udfhost::testing {

using udfhost::Block;
using udfhost::Column;
using udfhost::Plugin;

// A null row.
struct Null {
  bool operator==(const Null &) const = default;
};
inline constexpr Null kNull{};

// The JSON null: a value (tag TSDB_DATA_TYPE_NULL) that reads as a null row
// through udfColDataIsNull but, unlike a null row, has an offset and a byte.
struct JsonNull {
  bool operator==(const JsonNull &) const = default;
};
inline constexpr JsonNull kJsonNull{};

// One value as a test writes it and reads it back:
// - bool for BOOL (and a JSON bool);
// - int64_t for every integer type and TIMESTAMP (milliseconds); a UBIGINT
//   value above INT64_MAX is written and read back as uint64_t;
// - double for FLOAT and DOUBLE (a FLOAT reads back as the float's value);
// - std::string for VARCHAR, BINARY and GEOMETRY (the bytes), NCHAR (UTF-8
//   text, stored as UCS-4), and VARBINARY, DECIMAL, BLOB and MEDIUMBLOB (the
//   bytes, zero-padded to the width);
// - for JSON: kJsonNull, bool, int64_t (BIGINT), double and std::string (an
//   NCHAR string), by the value's tag.
using Value = std::variant<Null, bool, int64_t, uint64_t, double, std::string, JsonNull>;

std::string toString(const Value &value);
std::ostream &operator<<(std::ostream &out, const Value &value);

// A column's type code and its colMeta.bytes.
struct Type {
  int16_t code = TSDB_DATA_TYPE_INT;
  int32_t bytes = 4;
};

// The type with the host's width: 1 for BOOL and TINYINT, 2 for SMALLINT, 4
// for INT and FLOAT, 8 for BIGINT, DOUBLE and TIMESTAMP (and their unsigned
// kinds), 0 for NULL; a variable-length type without a declared width has
// bytes 0. VARBINARY, DECIMAL, BLOB and MEDIUMBLOB need fixed().
Type type(int16_t code);
// Variable-length types with a declared width, as the host passes them:
// bytes is the widest value's whole size, N content bytes (N characters of 4
// bytes for NCHAR) plus the 2-byte length prefix.
Type varchar(int32_t n);
Type nchar(int32_t n);
Type geometry(int32_t n);
// An opaque fixed-width type: VARBINARY, DECIMAL, BLOB or MEDIUMBLOB.
Type fixed(int16_t code, int32_t bytes);

// A column of the type holding the values, appended through the interface
// header's own helpers. A variable-length value longer than the declared
// width is refused.
Column column(Type type, const std::vector<Value> &values);

// The arguments of one call: the columns, in argument order, which must have
// the same number of rows. block(rows) is a block of that many rows and no
// argument columns.
Block block(std::vector<Column> columns);
Block block(int32_t rows);
template <typename... More>
Block block(Column first, More... more) {
  std::vector<Column> columns;
  columns.push_back(std::move(first));
  (columns.push_back(std::move(more)), ...);
  return block(std::move(columns));
}

// Every row of a column read back as values. Throws std::invalid_argument
// when the column's structure is broken (see checkColumnStructure).
std::vector<Value> values(const SUdfColumn &column);

// A plug-in by its path; the function's name comes from the file name
// ("libmy_udf.so" gives my_udf) unless given. Throws PluginError.
Plugin load(const std::string &path);
Plugin load(const std::string &path, const std::string &functionName);

struct CallResult {
  int32_t status = TSDB_CODE_SUCCESS;  // what the function returned
  Column result{TSDB_DATA_TYPE_INT, 4};
  // The verdict's violations (udfhost/verdict.h): what the call changed of
  // its arguments; after success what the result breaks of the rules the
  // call was held to, after a failure what makes the column unsafe (a failed
  // call may leave any rows, but never a column the host cannot free or read).
  std::vector<Violation> violations;

  bool ok() const { return status == TSDB_CODE_SUCCESS && violations.empty(); }
  // The result read back; throws std::invalid_argument when it is malformed.
  std::vector<Value> values() const;
  // The status by name and every violation, one a line, for test messages.
  std::string describe() const;
};

// What a call is held to: the scalar contract and the declared width; a
// strict function also gives null for a null argument.
using udfhost::JudgeRules;
extern const JudgeRules kStrictFunction;
extern const JudgeRules kNonStrictFunction;

// Calls the function once on the block, in this process, into a fresh,
// empty result column of the type, and judges the call with `rules` (and
// its arguments left alone). Run `init` and `destroy` yourself where the
// function needs them (Plugin::init(), Plugin::destroy()).
CallResult call(const Plugin &plugin, Block &arguments, Type resultType, const JudgeRules &rules);
CallResult call(UdfScalarFn function, Block &arguments, Type resultType, const JudgeRules &rules);
// The same, held to kStrictFunction.
CallResult call(const Plugin &plugin, Block &arguments, Type resultType);
CallResult call(UdfScalarFn function, Block &arguments, Type resultType);

}  // namespace udfhost::testing
