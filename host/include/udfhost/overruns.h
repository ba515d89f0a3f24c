// Writes past the end of a result buffer, as the allocation-fault window saw
// them (udfhost/alloc_fault.h): the worker and the in-process fuzz driver
// report them the same way.
#pragma once

#include <vector>

#include "udfhost/checker.h"
#include "veskudf.h"

namespace udfhost {

// Inside the window, before the call: the result buffers the caller passed
// in (a pre-sized column's) get guard bytes past their recorded lengths, as
// far as the allocator's block reaches, so that a write past them is caught
// as one past a grown buffer is.
void watchResultBuffers(const SUdfColumn &result);

// After the window of a call: a kStructure violation for each of the
// result's buffers whose guard bytes were written, now or before a resize
// in the same call. Empty where the window is not available.
std::vector<Violation> resultOverruns(const SUdfColumn &result);

}  // namespace udfhost
