// Fields already in the form the output writes for their value: read,
// checked and appended in one pass, and known to read back as written (see
// verbatim.h). Any other form goes the decoder's way, which checks it and
// words the errors.
#pragma once

#include <string_view>

#include "udfhost/column.h"
#include "values/types.h"

namespace udfrun {

// Appends an unquoted field's value of `type` and returns true when it is in
// the output's own form; returns false, having appended nothing, otherwise.
using PlainAppend = bool (*)(udfhost::Column &, const TypeSpec &, std::string_view);

// The type's plain form, or null when it has none here.
PlainAppend plainAppendOf(const TypeSpec &type);

}  // namespace udfrun
