// A realloc() for the test process that can be told to fail, and that always
// hands back fresh memory so that a helper which keeps a stale pointer shows.
// It replaces the C library's realloc for the whole process, plug-ins loaded
// with dlopen included.
#pragma once

#include <cstddef>
#include <cstdint>

namespace failing_realloc {

// The n-th realloc() from now fails (n >= 1); every other call succeeds.
void failNth(int64_t n);
// Every realloc() from now fails, or none does.
void failAll(bool fail);
// No failures are armed.
void disarm();
// realloc() calls since the last reset.
int64_t calls();
// The size asked for by the latest realloc() call, failed or not.
size_t lastSize();
void resetCalls();

// Arms failNth for its lifetime and disarms on exit.
class FailNthScope {
 public:
  explicit FailNthScope(int64_t n) { failNth(n); }
  ~FailNthScope() { disarm(); }
  FailNthScope(const FailNthScope &) = delete;
  FailNthScope &operator=(const FailNthScope &) = delete;
};

class FailAllScope {
 public:
  FailAllScope() { failAll(true); }
  ~FailAllScope() { disarm(); }
  FailAllScope(const FailAllScope &) = delete;
  FailAllScope &operator=(const FailAllScope &) = delete;
};

}  // namespace failing_realloc
