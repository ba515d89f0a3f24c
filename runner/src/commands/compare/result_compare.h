// Whether two result values are the same, as case files and udfrun diff
// judge them: a null and a value differ, two NaNs do not (whatever their
// signs), 0 and -0 do unless a tolerance is given, and floats (float,
// double, a JSON double) match within a tolerance.
#pragma once

#include <cstdint>

#include "veskudf.h"

namespace udfrun {

// `got` is within `tolerance` of `expected`, relative to it when its size is
// above 1; NaN matches only NaN, an infinity only itself, and with no
// tolerance a zero only the zero of its sign.
bool closeEnough(double got, double expected, double tolerance);

// Row `rowGot` of `got` against row `rowExpected` of `expected`: both null,
// or values of the same type and width that are equal (floats closeEnough).
// Both rows must exist in well-formed columns.
bool sameResult(const SUdfColumn &got, int32_t rowGot, const SUdfColumn &expected, int32_t rowExpected,
                double tolerance);

}  // namespace udfrun
