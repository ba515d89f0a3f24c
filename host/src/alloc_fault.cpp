// Replaces the C library's realloc() (and, where the heap can be counted,
// malloc(), calloc() and free()) for the whole program. Outside a call's
// window every function forwards to the allocator behind it; inside it (only
// in a single-threaded worker process) realloc() counts, fails on demand and
// hands out fresh blocks with guard bytes.
//
// A sanitizer runtime brings its own allocator, which the C library's entry
// points would bypass: there realloc() is built from malloc(), memcpy() and
// free(), and the heap is not counted.
#include "udfhost/alloc_fault.h"

#include <dlfcn.h>
#include <malloc.h>

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kGuardBytes = 16;
constexpr unsigned char kGuard = 0xA5;
constexpr int kTracked = 512;

std::atomic<bool> armed{false};
int64_t reallocCalls = 0;
int64_t failAt = 0;
int64_t liveBytes = 0;

// Blocks handed out inside the window (or watched in it), the size asked for
// each, and the buffer each one is a resize of: a block keeps the origin of
// the block it replaced.
struct Tracked {
  void *block;
  size_t size;
  int origin;
};
Tracked tracked[kTracked];
int trackedCount = 0;
int nextOrigin = 0;
// The origins of blocks whose guard bytes were found written as they were
// resized: the bytes were copied away, so only this remembers them.
constexpr int kOverruns = 16;
int overrunOrigins[kOverruns];
int overrunCount = 0;

Tracked *find(const void *block) {
  for (int i = 0; i < trackedCount; ++i) {
    if (tracked[i].block == block) return &tracked[i];
  }
  return nullptr;
}

bool guardWritten(const Tracked &t) {
  const unsigned char *bytes = static_cast<const unsigned char *>(t.block);
  size_t usable = malloc_usable_size(t.block);
  for (size_t i = t.size; i < usable; ++i) {
    if (bytes[i] != kGuard) return true;
  }
  return false;
}

void noteOverrun(int origin) {
  for (int i = 0; i < overrunCount; ++i) {
    if (overrunOrigins[i] == origin) return;
  }
  if (overrunCount < kOverruns) overrunOrigins[overrunCount++] = origin;
}

bool overrunBefore(int origin) {
  for (int i = 0; i < overrunCount; ++i) {
    if (overrunOrigins[i] == origin) return true;
  }
  return false;
}

void track(void *block, size_t size, int origin) {
  size_t usable = malloc_usable_size(block);
  std::memset(static_cast<char *>(block) + size, kGuard, usable - size);
  if (trackedCount < kTracked) tracked[trackedCount++] = {block, size, origin};
}

#if defined(UDFHOST_SANITIZED)
constexpr bool kCountsHeap = false;
void *rawMalloc(size_t size) { return std::malloc(size); }
void rawFree(void *block) { std::free(block); }
#else
constexpr bool kCountsHeap = true;

// The allocator this one stands in front of: the next definition after this
// program's, which is the C library's, or a preloaded sanitizer runtime's.
// Looking it up may allocate; that comes from a small static arena.
struct Next {
  void *(*malloc)(size_t);
  void *(*calloc)(size_t, size_t);
  void *(*realloc)(void *, size_t);
  void (*free)(void *);
};
Next next;
std::atomic<int> resolving{0};
alignas(16) char arena[8192];
size_t arenaUsed = 0;

bool inArena(const void *p) { return p >= arena && p < arena + sizeof arena; }

void *arenaAlloc(size_t size) {
  size = (size + 15) & ~size_t{15};
  if (arenaUsed + size > sizeof arena) return nullptr;
  void *p = arena + arenaUsed;
  arenaUsed += size;
  return p;
}

const Next &nextAllocator() {
  if (next.free == nullptr) {
    resolving.store(1);
    Next found;
    found.malloc = reinterpret_cast<void *(*)(size_t)>(dlsym(RTLD_NEXT, "malloc"));
    found.calloc = reinterpret_cast<void *(*)(size_t, size_t)>(dlsym(RTLD_NEXT, "calloc"));
    found.realloc = reinterpret_cast<void *(*)(void *, size_t)>(dlsym(RTLD_NEXT, "realloc"));
    found.free = reinterpret_cast<void (*)(void *)>(dlsym(RTLD_NEXT, "free"));
    if (!found.malloc || !found.calloc || !found.realloc || !found.free) abort();
    next = found;
    resolving.store(0);
  }
  return next;
}

void *rawMalloc(size_t size) {
  if (resolving.load()) return arenaAlloc(size);
  return nextAllocator().malloc(size);
}
void rawFree(void *block) {
  if (block == nullptr || inArena(block)) return;
  nextAllocator().free(block);
}
#endif

// realloc() inside the window: always a fresh block, the bytes past the old
// size zeroed (so a row that was never written reads as zeros, not as old
// heap), guard bytes past the requested size.
void *windowRealloc(void *old, size_t size) {
  ++reallocCalls;
  if (reallocCalls == failAt) return nullptr;
  if (size == 0) {
    if (old != nullptr) {
      if (kCountsHeap) liveBytes -= static_cast<int64_t>(malloc_usable_size(old));
      rawFree(old);
    }
    return nullptr;
  }
  if (size > SIZE_MAX - kGuardBytes) return nullptr;
  char *fresh = static_cast<char *>(rawMalloc(size + kGuardBytes));
  if (fresh == nullptr) return nullptr;
  size_t oldSize = 0;
  int origin = -1;
  if (old != nullptr) {
    Tracked *t = find(old);
    oldSize = t != nullptr ? t->size : malloc_usable_size(old);
    if (t != nullptr) {
      // A write past the end shows in the guard bytes only until the block
      // is resized; checked here, it is caught whenever it happened.
      origin = t->origin;
      if (guardWritten(*t)) noteOverrun(origin);
    }
    std::memcpy(fresh, old, oldSize < size ? oldSize : size);
    if (kCountsHeap) liveBytes -= static_cast<int64_t>(malloc_usable_size(old));
    if (t != nullptr) *t = tracked[--trackedCount];
    rawFree(old);
  }
  if (oldSize < size) std::memset(fresh + oldSize, 0, size - oldSize);
  if (kCountsHeap) liveBytes += static_cast<int64_t>(malloc_usable_size(fresh));
  track(fresh, size, origin >= 0 ? origin : nextOrigin++);
  return fresh;
}

}  // namespace

extern "C" {

void udfhost_fault_begin(int64_t failRealloc) {
  reallocCalls = 0;
  failAt = failRealloc;
  liveBytes = 0;
  trackedCount = 0;
  nextOrigin = 0;
  overrunCount = 0;
  armed.store(true, std::memory_order_relaxed);
}

void udfhost_fault_watch(void *block, size_t size) {
  if (block == nullptr || malloc_usable_size(block) < size) return;
  track(block, size, nextOrigin++);
}

int64_t udfhost_fault_end(int64_t *live) {
  armed.store(false, std::memory_order_relaxed);
  if (live != nullptr) *live = kCountsHeap ? liveBytes : INT64_MIN;
  return reallocCalls;
}

int udfhost_fault_overrun(const void *block) {
  const Tracked *t = find(block);
  if (t == nullptr) return 0;
  if (overrunBefore(t->origin)) return 2;
  return guardWritten(*t) ? 1 : 0;
}

void *realloc(void *block, size_t size) {
  if (armed.load(std::memory_order_relaxed)) return windowRealloc(block, size);
#if defined(UDFHOST_SANITIZED)
  if (size == 0) {
    std::free(block);
    return nullptr;
  }
  void *fresh = std::malloc(size);
  if (fresh != nullptr && block != nullptr) {
    size_t oldSize = malloc_usable_size(block);
    std::memcpy(fresh, block, oldSize < size ? oldSize : size);
    std::free(block);
  }
  return fresh;
#else
  if (inArena(block)) {
    void *fresh = rawMalloc(size);
    if (fresh != nullptr) std::memcpy(fresh, block, size);  // arena blocks are never large
    return fresh;
  }
  if (resolving.load()) return arenaAlloc(size);
  return nextAllocator().realloc(block, size);
#endif
}

#if !defined(UDFHOST_SANITIZED)
void *malloc(size_t size) {
  void *block = rawMalloc(size);
  if (armed.load(std::memory_order_relaxed) && block != nullptr) {
    liveBytes += static_cast<int64_t>(malloc_usable_size(block));
  }
  return block;
}

void *calloc(size_t count, size_t size) {
  void *block;
  if (resolving.load()) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    block = arenaAlloc(count * size);  // static, so already zero
  } else {
    block = nextAllocator().calloc(count, size);
  }
  if (armed.load(std::memory_order_relaxed) && block != nullptr) {
    liveBytes += static_cast<int64_t>(malloc_usable_size(block));
  }
  return block;
}

void free(void *block) {
  if (block == nullptr || inArena(block)) return;
  if (armed.load(std::memory_order_relaxed)) {
    liveBytes -= static_cast<int64_t>(malloc_usable_size(block));
    if (Tracked *t = find(block)) *t = tracked[--trackedCount];
  }
  rawFree(block);
}
#endif

}  // extern "C"
