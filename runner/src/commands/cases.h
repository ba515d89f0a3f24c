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
// field are dropped. A JSON value may be written as it stands: commas inside
// its brackets or strings do not end the field.
//
// The cases up to a `block` (or a change of args, result or function) with a
// value expected run as one call; each case expecting an error is a call of
// its own.
#pragma once

#include <cstdint>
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

// Whether the result row holds what the case expects (a value or null). A
// bad expected value throws InputError.
bool resultMatches(const CaseGroup &group, const Case &c, const SUdfColumn &result, int32_t row);

}  // namespace udfrun
