// A list of argument columns, "name:type,...": the one reading of a
// name:type field, for the CSV header, a case file's `args` and fuzz --args.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "values/types.h"

namespace udfrun {

struct ArgumentColumn {
  std::string name;
  TypeSpec type;
};

// What is wrong with one field, and where in it (a byte offset).
class ColumnSpecError : public std::invalid_argument {
 public:
  enum class Part {
    kMissing,  // no name or no type: "'a' needs a name and a type, like temperature:int"
    kName,     // a name that cannot be
    kType,     // a type udfrun does not know
    kSpace,    // a space beside the colon: "a space after the colon in 'x: int'; ..."
  };
  ColumnSpecError(Part part, size_t offset, const std::string &what)
      : std::invalid_argument(what), part(part), offset(offset) {}
  Part part;
  size_t offset;
};

// One field, the name before its last colon and the type after it. Without
// a colon the field is only a type, named `nameless`; with `nameless` empty
// that is an error. Throws ColumnSpecError: a field without a name and a
// type ("'a' needs a name and a type, like temperature:int"), a name that is
// not UTF-8 (names are JSON keys, which are text), a name already in
// `earlier` (at the name), or a type udfrun does not know (at the type,
// with its reason).
ArgumentColumn parseColumnSpec(std::string_view field, const std::vector<ArgumentColumn> &earlier,
                               const std::string &nameless = "");

// A typed list as fuzz --args takes it: "a:int,b:varchar(8)", or just
// "int,varchar(8)" (named arg1, arg2, ...). Throws std::invalid_argument.
std::vector<ArgumentColumn> parseArgumentTypes(const std::string &text);

}  // namespace udfrun
