// UTF-8 and UCS-4: the host layer's converter, by its names here.
#pragma once

#include "udfhost/unicode.h"

namespace udfrun {

using udfhost::appendUcs4AsUtf8;
using udfhost::appendUtf8AsUcs4;
using udfhost::isUtf8;
using udfhost::ucs4ToUtf8;
using udfhost::utf8Length;
using udfhost::utf8ToUcs4;

}  // namespace udfrun
