// Fields whose input text is exactly what the CSV output writes for their
// value, so that a row made only of such fields can be copied to the output
// instead of formatted again from its decoded columns. The tests hold every
// accepted form to the formatter, and the checks lean the other way: a form
// they do not know goes through the formatter, never the copy.
#pragma once

#include <string_view>

#include "values/types.h"

namespace udfrun {

// `value` is the field's content (quotes removed and doubled quotes undone),
// `quoted` whether it was quoted; the field has already parsed as `type`.
bool fieldReadsBackAsWritten(const TypeSpec &type, std::string_view value, bool quoted);

}  // namespace udfrun
