#include "failing_realloc.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace failing_realloc {
namespace {

std::atomic<int64_t> countdown{0};  // 0: no single failure armed
std::atomic<bool> failEverything{false};
std::atomic<int64_t> callCount{0};
std::atomic<size_t> lastRequest{0};

bool shouldFail() {
  callCount.fetch_add(1, std::memory_order_relaxed);
  if (failEverything.load(std::memory_order_relaxed)) {
    return true;
  }
  int64_t left = countdown.load(std::memory_order_relaxed);
  while (left > 0) {
    if (countdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
      return left == 1;
    }
  }
  return false;
}

}  // namespace

void failNth(int64_t n) { countdown.store(n > 0 ? n : 0); }
void failAll(bool fail) { failEverything.store(fail); }
void disarm() {
  countdown.store(0);
  failEverything.store(false);
}
int64_t calls() { return callCount.load(); }
size_t lastSize() { return lastRequest.load(); }
void resetCalls() { callCount.store(0); }

}  // namespace failing_realloc

// Moves every block, so a caller that keeps the old pointer reads freed memory
// (which the sanitizers and valgrind report) instead of passing by luck.
extern "C" void *realloc(void *old, size_t size) {
  failing_realloc::lastRequest.store(size, std::memory_order_relaxed);
  if (failing_realloc::shouldFail()) {
    return nullptr;
  }
  if (size == 0) {
    std::free(old);
    return nullptr;
  }
  void *fresh = std::malloc(size);
  if (fresh == nullptr) {
    return nullptr;
  }
  if (old != nullptr) {
    size_t oldSize = malloc_usable_size(old);
    std::memcpy(fresh, old, oldSize < size ? oldSize : size);
    std::free(old);
  }
  return fresh;
}
