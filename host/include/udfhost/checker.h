// Holds a result column, after a call, to the column invariants and to what
// the host relies on when a scalar UDF returns success; and holds the call to
// what it must leave alone: its argument block and the result's colMeta.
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
    kUnusable,   // consistent, but not the column the host reads: its colMeta or row count
  };
  Kind kind;
  int32_t row;  // -1 for the column as a whole
  std::string message;
};

// What the column looked like before the call.
struct ResultBefore {
  explicit ResultBefore(const SUdfColumn &column) : hasNull(column.hasNull), meta(column.colMeta) {}
  bool hasNull;
  SUdfColumnMeta meta;  // what the host reads the rows by
};

// The invariants every column the helpers write keeps: counts within
// capacity, buffers as large as their lengths say, offsets and values inside
// the used payload (a row at offset 0 of an empty payload, which growth added
// and nothing wrote, is consistent but has no value). Violations are
// kStructure.
std::vector<Violation> checkColumnStructure(const SUdfColumn &column);

// What the host reads a result by, after a call that returned success: the
// colMeta it passed, unchanged, and a row count equal to the block's. A few
// comparisons, so every run holds every call to them (kUnusable: the rows
// cannot be read as the function's).
std::vector<Violation> checkResultAsPassed(const SUdfDataBlock &block, const SUdfColumn &result,
                                           const ResultBefore &before);

// After a call that returned success: checkColumnStructure, then
// checkResultAsPassed, hasNull is true when a row is null or was true
// before the call, and with `declaredWidths` no value is wider than the
// column declares (checkDeclaredWidth). Null in, null out (every row where an
// argument is null is null) holds only for a function declared strict
// (`strictNulls`): a coalesce is not. Callers judge through judge() in
// verdict.h, which states both.
std::vector<Violation> checkScalarResult(const SUdfDataBlock &block, const SUdfColumn &result,
                                         ResultBefore before, bool strictNulls, bool declaredWidths);

// Each non-null buffer of the column lies in the C heap and is at least as
// large as its recorded length. Reading the lengths is safe; the buffers
// themselves are only passed to malloc_usable_size. kStructure.
std::vector<Violation> checkColumnBuffers(const SUdfColumn &column);

// After a call inside the allocation-fault window (udfhost/alloc_fault.h,
// the result's buffers watched by watchResultBuffers): a kStructure
// violation for each of the result's buffers whose guard bytes were
// written, now or before a resize in the same call. Empty where the window
// is not available. The worker and the in-process fuzz driver both judge
// writes past the end through it.
std::vector<Violation> checkResultOverruns(const SUdfColumn &result);

// A deep copy of what a call must leave alone: the block record, every
// argument column's record and the contents of its buffers (the result's
// colMeta is checkResultAsPassed's). Taken before the call, compared after it.
class CallSnapshot {
 public:
  // Throws std::bad_alloc.
  explicit CallSnapshot(const SUdfDataBlock &block);

  // What the call changed, as kContract violations with row -1. Reads the
  // argument buffers only where their records are unchanged.
  std::vector<Violation> compare(const SUdfDataBlock &block) const;

 private:
  struct Argument {
    const SUdfColumn *pointer;
    SUdfColumn record;
    std::string buffer1;  // nullBitmap or varOffsets, as long as its recorded length
    std::string buffer2;  // data, or the used payload
  };
  SUdfDataBlock block_;
  std::vector<Argument> arguments_;
};

// Row by row, whether two results of the same block hold the same values and
// nulls (`name` of `b` in the messages: "a serial call"). Both must have
// passed checkColumnStructure. kContract, at most `limit` rows reported.
std::vector<Violation> compareResults(const SUdfColumn &a, const SUdfColumn &b, const std::string &name,
                                      size_t limit = 5);

// A VARCHAR, NCHAR or GEOMETRY column whose colMeta.bytes declares a width
// (more than the 2-byte prefix) holds no value longer than that: the host
// stores at most bytes - 2 content bytes a value. bytes 0 declares nothing.
// Violations are kContract. Assumes checkColumnStructure found nothing.
std::vector<Violation> checkDeclaredWidth(const SUdfColumn &column);

}  // namespace udfhost
