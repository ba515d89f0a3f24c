// Case files: a UDF's expected results, written by hand.
//
//   # udf1_dup: 2 where no argument is null
//   args   temperature:double, site:varchar(16)
//   result int
//   strict-nulls
//
//   21.5, north   => 2
//   NULL, north   => NULL
//   "", "a, b"    => 2
//   1, x          => error TSDB_CODE_UDF_INVALID_VALUE
//
// A line is a directive, a case or blank; `#` starts a comment outside quotes.
// Directives:
//   args NAME:TYPE, ...   the argument columns, as in a CSV header (required
//                         before the first case; may change between cases)
//   result TYPE           the result column's type (default int)
//   function NAME         the function to call (default: from the plug-in)
//   tolerance X           float and double results match within X, relative
//                         to the expected value when that is larger than 1
//   strict-nulls          the function is declared strict: a null argument
//                         must give a null result, on every call
//   block                 ends a call: the cases after it go to the next one
// A case is the arguments, comma-separated, then `=>` and the expected
// result: a value, NULL, or `error` and optionally a status name (the call
// must fail, with that status). Fields follow udfrun's CSV input: an unquoted
// empty field or NULL is a null, "" an empty string, and a field with a comma
// is written in double quotes ("" inside for one quote); spaces around a
// field are dropped. A JSON argument or result is written as it stands, with
// no CSV quoting: `"a"` is the JSON string a, `{"k\"q":5}` an object, and
// commas inside its brackets or strings do not end the field. For a JSON
// result, `null` expects the JSON null and NULL a null row or the JSON null
// (the helpers read both as null).
//
// An expected value is read when the file is: one its type cannot hold is a
// mistake in the file, and one that is only wider than the declared result
// type (`hello` for varchar(4)) is a case that fails.
//
// The cases up to a `block` (or a change of args, result or function) with a
// value expected run as one call; each case expecting an error is a call of
// its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/input_error.h"
#include "input/parse.h"
#include "values/types.h"

namespace udfrun {

struct CaseField {
  std::string text;  // unquoted
  bool quoted = false;
  bool json = false;  // JSON text as it stands, never CSV-quoted
  int column = 0;  // 1-based
  bool null() const { return !quoted && (text.empty() || text == "NULL"); }
  // As written back in a message or a CSV file.
  std::string shown() const;
};

struct Case {
  int line = 0;
  std::vector<CaseField> arguments;
  // The expected result: a value or null, or a refusal.
  CaseField expected;
  // The expected value as the result column holds it (one row; none for
  // NULL or an error); for a value too wide for the result type, as the
  // type's widest form holds it, and `tooWide` says why no result can be it.
  std::shared_ptr<const udfhost::Column> expectedValue;
  std::string tooWide;
  bool expectsError = false;
  std::optional<int32_t> status;  // the refusal's status, when named
  std::string statusName;
};

// Cases that run as one call (a refusal alone in its group), with the
// settings in force where they were written.
struct CaseGroup {
  std::string functionName;  // empty: from the plug-in
  std::vector<ArgumentColumn> arguments;
  TypeSpec resultType;
  double tolerance = 0;
  bool strictNulls = false;
  std::vector<Case> cases;
};

// Parses a case file. Throws InputError at the first mistake.
std::vector<CaseGroup> parseCases(std::string_view text);

// The block a group's arguments make: values through appendValue, exactly as
// udfrun reads them from CSV. Throws InputError (a value the type refuses).
udfhost::Block caseBlock(const CaseGroup &group);

// Whether the result row holds what the case expects (a value or null).
bool resultMatches(const CaseGroup &group, const Case &c, const SUdfColumn &result, int32_t row);

// A result row, and what a case expects, in one form: NULL, the JSON null
// as null, JSON as JSON text, any other value in its text form (a timestamp
// in ISO 8601), quoted as a case file writes it where it must be.
std::string shownValue(const SUdfColumn &column, int32_t row);
std::string shownExpected(const Case &c);

// The case file's text. Throws InputError (no line) saying why it cannot be
// read: "cannot open case file: No such file or directory".
std::string readCaseFile(const std::string &path);

}  // namespace udfrun
