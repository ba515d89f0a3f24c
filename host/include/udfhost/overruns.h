// The result buffers a call is given, guarded inside the allocation-fault
// window (udfhost/alloc_fault.h) so that checkResultOverruns (checker.h)
// sees a write past them.
#pragma once

#include "veskudf.h"

namespace udfhost {

// Inside the window, before the call: the result buffers the caller passed
// in (a pre-sized column's) get guard bytes past their recorded lengths, as
// far as the allocator's block reaches, so that a write past them is caught
// as one past a grown buffer is.
void watchResultBuffers(const SUdfColumn &result);

}  // namespace udfhost
