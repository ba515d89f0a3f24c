// The one quoting of a CSV field, for the CSV output and for every file
// udfrun writes for the user to read back.
#pragma once

#include <string>
#include <string_view>

namespace udfrun {

// Appends one CSV field: quoted when it holds a comma, a quote or a line
// break, or when `forceQuotes` (so that "" survives as non-null).
void appendCsvField(std::string &out, std::string_view text, bool forceQuotes = false);

// Whether an unquoted field of this text reads as null: empty, or the word
// NULL with or without spaces or tabs around it. Such a value is quoted.
bool readsAsNull(std::string_view text);

// Whether the text starts or ends with a space or a tab, which an unquoted
// header field loses.
bool hasOuterSpace(std::string_view text);

}  // namespace udfrun
