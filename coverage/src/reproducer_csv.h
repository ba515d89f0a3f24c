// Rows of a decoded block as udfrun's reproducer CSV, which udfrun reads
// back as the same block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "input/parse.h"
#include "veskudf.h"

namespace udffuzz {

// Rows [first, first + count) of `block`, written by udfrun's own
// reproducer writer. A JSON string is written as a string: an array or
// object is stored as the same string, so the function cannot tell them
// apart, and the string's text comes back unchanged. Throws std::bad_alloc.
std::string reproducerText(const SUdfDataBlock &block, int32_t first, int32_t count,
                           const std::vector<udfrun::ArgumentColumn> &columns);
// The same rows without the header, to follow other blocks' rows.
std::string reproducerRecords(const SUdfDataBlock &block, int32_t first, int32_t count,
                              const std::vector<udfrun::ArgumentColumn> &columns);

}  // namespace udffuzz
