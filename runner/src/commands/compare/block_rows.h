// Some rows of a block, copied into a block of their own: the rows diff
// shows, the shorter blocks bench fits its line through.
#pragma once

#include <cstdint>
#include <vector>

#include "input/parse.h"
#include "udfhost/column.h"

namespace udfrun {

// The given rows of a well-formed column, in that order, as a new column of
// the same type and width. Throws std::bad_alloc.
udfhost::Column copyRows(const SUdfColumn &column, const std::vector<int32_t> &rows);

// The given rows of every argument column, with their lines and JSON shapes.
InputBlock selectRows(const InputBlock &input, const std::vector<int32_t> &rows);

}  // namespace udfrun
