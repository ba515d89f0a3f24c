// A one-row column of a udfrun type, built from the value's text as udfrun
// reads it from CSV: for tests that compare results.
#pragma once

#include <string>

#include "udfhost/column.h"
#include "values/types.h"
#include "values/values.h"

// `text` in `typeName`'s text form, or a null row when `text` is null.
inline udfhost::Column oneRowColumn(const std::string &typeName, const char *text) {
  udfrun::TypeSpec type = udfrun::parseTypeSpec(typeName);
  udfhost::Column column(type.code, type.bytes);
  if (text) {
    udfrun::appendValue(column, type, text);
  } else {
    column.appendNull();
  }
  return column;
}
