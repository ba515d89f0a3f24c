// Baselines for the benchmarks: what hand-written code without the helpers
// does for the same result.
#pragma once

#include <cstdint>

#include "veskudf.h"

namespace bench {

// The capacity the helpers reach when rows 0 .. rows-1 are appended.
int32_t grownCapacity(int32_t rows);

// udf1_dup's result without the helpers, row by row as a hand-written row
// procedure would: the same capacity, bitmap and values in an empty result
// column, buffers allocated once at their final size. No pause.
void helperFreeDup(const SUdfDataBlock &block, SUdfColumn &result);

// Whether two results hold the same rows, flags, values and lengths.
bool sameResult(const SUdfColumn &a, const SUdfColumn &b);

}  // namespace bench
