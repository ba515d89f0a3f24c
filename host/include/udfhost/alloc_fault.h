// Allocation faults for a worker process: the k-th realloc() inside a call
// fails, every block realloc() hands out during the call is fresh memory with
// its growth zeroed and guard bytes after its end, and the heap bytes the call
// kept are counted.
//
// The allocator replacement lives in its own library, udfhost_alloc_fault,
// linked only into programs that run calls in workers (udfrun). These hooks
// are weak: in a program without it they are null, and nothing is injected.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Starts the window of one call: counts realloc() calls from 0 and fails the
// one numbered failAt (1-based; 0 fails none).
__attribute__((weak)) void udfhost_fault_begin(int64_t failAt);
// Ends the window. Returns the realloc() calls made in it; *liveBytes is the
// change in heap bytes in use, or INT64_MIN when this build cannot count.
__attribute__((weak)) int64_t udfhost_fault_end(int64_t *liveBytes);
// Watches a block allocated before the window (a result buffer the caller
// passed in) as if realloc() had handed it out with `size` bytes: the bytes
// past `size` that the allocator gave become guard bytes. Call it after
// udfhost_fault_begin.
__attribute__((weak)) void udfhost_fault_watch(void *block, size_t size);
// For a block realloc() handed out (or that was watched) in the last window:
// 1 when bytes past its requested size were written, 2 when they were written
// in a block that this one replaced by a resize (each resize checks the guard
// bytes of the block it replaces), 0 when not or when the block is unknown.
__attribute__((weak)) int udfhost_fault_overrun(const void *block);
}

namespace udfhost {

inline bool allocFaultsAvailable() { return udfhost_fault_begin != nullptr; }

}  // namespace udfhost
