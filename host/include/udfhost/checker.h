// Holds a result column, after a call, to the column invariants and to what
// the host relies on when a scalar UDF returns success.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "veskudf.h"

namespace udfhost {

struct Violation {
  enum class Kind {
    kStructure,  // the column is inconsistent: reading it is unsafe
    kContract,   // consistent, but not what the call promised
  };
  Kind kind;
  int32_t row;  // -1 for the column as a whole
  std::string message;
};

// What the column looked like before the call.
struct ResultBefore {
  bool hasNull = false;
};

// The invariants every column the helpers write keeps: counts within
// capacity, buffers as large as their lengths say, offsets and values inside
// the used payload (a row at offset 0 of an empty payload, which growth added
// and nothing wrote, is consistent but has no value). Violations are
// kStructure.
std::vector<Violation> checkColumnStructure(const SUdfColumn &column);

// After a call that returned success: checkColumnStructure, then the row
// count equals the block's, every row where an argument is null is null,
// hasNull is true when a row is null or was true before the call, and no
// value is wider than the column declares (checkDeclaredWidth).
std::vector<Violation> checkScalarResult(const SUdfDataBlock &block, const SUdfColumn &result,
                                         ResultBefore before);

// A VARCHAR, NCHAR or GEOMETRY column whose colMeta.bytes declares a width
// (more than the 2-byte prefix) holds no value longer than that: the host
// stores at most bytes - 2 content bytes a value. bytes 0 declares nothing.
// Violations are kContract. Assumes checkColumnStructure found nothing.
std::vector<Violation> checkDeclaredWidth(const SUdfColumn &column);

}  // namespace udfhost
