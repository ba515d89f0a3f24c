#include "input/column_list.h"

#include <fmt/format.h>

#include "input/input_error.h"
#include "values/quoted.h"
#include "values/unicode.h"

namespace udfrun {

ArgumentColumn parseColumnSpec(std::string_view field, const std::vector<ArgumentColumn> &earlier,
                               const std::string &nameless) {
  using Part = ColumnSpecError::Part;
  size_t colon = field.rfind(':');
  if (colon == 0 || (colon == std::string_view::npos && nameless.empty())) {
    throw ColumnSpecError(Part::kMissing, 0, fmt::format("'{}' needs a name and a type, like temperature:int",
                                                      quotedForMessage(field)));
  }
  // One reading of `name:type` wherever it is written: nothing between the
  // name, the colon and the type (a space there would silently become part
  // of the name, or make the type unknown).
  if (colon != std::string_view::npos) {
    auto space = [](char c) { return c == ' ' || c == '\t'; };
    if (colon + 1 < field.size() && space(field[colon + 1])) {
      throw ColumnSpecError(Part::kSpace, colon + 1,
                            fmt::format("a space after the colon in '{}'; write name:type with nothing between, "
                                        "like temperature:int", quotedForMessage(field)));
    }
    if (space(field[colon - 1])) {
      size_t at = colon - 1;
      while (at > 0 && space(field[at - 1])) --at;
      throw ColumnSpecError(Part::kSpace, at,
                            fmt::format("a space before the colon in '{}'; write name:type with nothing between, "
                                        "like temperature:int", quotedForMessage(field)));
    }
  }
  std::string name = colon == std::string_view::npos ? nameless : std::string(field.substr(0, colon));
  size_t typeAt = colon == std::string_view::npos ? 0 : colon + 1;
  if (!isUtf8(name)) {
    throw ColumnSpecError(Part::kName, 0, fmt::format("column name '{}' is not valid UTF-8; names must be text",
                                                      quotedForMessage(name)));
  }
  for (size_t j = 0; j < earlier.size(); ++j) {
    if (earlier[j].name == name) {
      throw ColumnSpecError(Part::kName, 0,
                            fmt::format("column name '{}' is used twice (also column {}); names must differ",
                                        quotedForMessage(name), j + 1));
    }
  }
  try {
    return {name, parseTypeSpec(field.substr(typeAt))};
  } catch (const std::invalid_argument &e) {
    throw ColumnSpecError(Part::kType, typeAt, e.what());
  }
}

std::vector<ArgumentColumn> parseArgumentTypes(const std::string &text) {
  std::vector<ArgumentColumn> out;
  size_t pos = 0;
  while (pos <= text.size()) {
    // Commas inside a width's parentheses do not occur; split at every comma.
    size_t comma = text.find(',', pos);
    if (comma == std::string::npos) comma = text.size();
    std::string item = text.substr(pos, comma - pos);
    while (!item.empty() && item.front() == ' ') item.erase(item.begin());
    while (!item.empty() && item.back() == ' ') item.pop_back();
    if (item.empty()) throw std::invalid_argument("an empty argument type in '" + text + "'");
    out.push_back(parseColumnSpec(item, out, fmt::format("arg{}", out.size() + 1)));
    pos = comma + 1;
  }
  return out;
}

}  // namespace udfrun
