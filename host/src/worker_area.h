// The area a caller and one of its workers share, and how each side waits
// for the other there. Private to the host library.
#pragma once

#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <sched.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "worker_wire.h"

namespace udfhost::wire {

using Clock = std::chrono::steady_clock;

// Where the worker is, so that a death can be told apart: inside the
// function, or in reading a result that is not what it claims to be.
enum Phase : uint32_t {
  kIdle, kReading, kCalling, kChecking, kCopying, kFreeing, kReplying,
  kInitialising,  // in <name>_init, as the worker starts
  kDestroying,    // in <name>_destroy, as the worker ends
  kDestroyed,     // <name>_destroy returned destroyStatus
  kLoading,       // loading the plug-in, as the worker starts (its constructors run)
  kLoadFailed,    // the loader refused the plug-in (exit kWorkerLoadFailed)
};

// Requests and replies go through the area. Each side spins a little for the
// other's answer when the last one came that quickly, which is far cheaper
// than being woken; one that stops spinning says so in its sleeping word.
// The worker then sleeps on its doorbell, a word of the area the caller
// rings (a futex: no message, no descriptor); the caller sleeps on the
// socket, where the worker writes a byte to wake it (the byte carries
// nothing). The socket's end is also how the caller learns that the worker
// died, and how a worker learns that its caller has gone.
struct Control {
  std::atomic<uint32_t> phase;
  std::atomic<uint32_t> workerSleeping;
  std::atomic<uint32_t> callerSleeping;
  std::atomic<uint32_t> quit;
  std::atomic<uint64_t> requestSeq;
  std::atomic<uint64_t> replySeq;
  std::atomic<int32_t> destroyStatus;
  std::atomic<uint32_t> doorbell;
  RequestMsg request;
  ReplyMsg reply;
  // A write through a pointer to the arguments that the worker died of
  // (argument_views.h), and the phase it came in; 0 for none.
  std::atomic<uint32_t> argumentWrite;
  std::atomic<uint32_t> argumentWritePhase;
};
static_assert(sizeof(Control) <= kDataStart);
static_assert(std::atomic<uint64_t>::is_always_lock_free);

// How long each side spins before it sleeps: long enough to catch a short
// call's reply or the next request of a busy caller without a wake-up, short
// enough not to take the time the other side needs on a busy machine.
constexpr auto kCallerSpin = std::chrono::microseconds(50);
constexpr auto kWorkerSpin = std::chrono::microseconds(200);
// How often a sleeping worker looks whether its caller is still there.
constexpr auto kWorkerLook = std::chrono::milliseconds(100);

// Spins until `ready` or the budget is spent, yielding now and then so that
// other threads of a busy machine still run. In the header so that each
// side's wait inlines its `ready`.
template <typename Ready>
bool spinUntil(Ready ready, std::chrono::microseconds budget) {
  Clock::time_point start = Clock::now();
  for (unsigned i = 1;; ++i) {
    if (ready()) return true;
    if (i % 64 == 0) {
      if (Clock::now() - start > budget) return false;
      sched_yield();
    } else {
      __builtin_ia32_pause();
    }
  }
}

// Rings the worker's doorbell. The area is shared between processes, so the
// futex is not a private one.
inline void ring(std::atomic<uint32_t> &bell) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  bell.fetch_add(1, std::memory_order_seq_cst);
  syscall(SYS_futex, reinterpret_cast<uint32_t *>(&bell), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

// Sleeps until the doorbell rings (its value is no longer `seen`), a signal
// comes, or `limit` passes.
inline void awaitRing(std::atomic<uint32_t> &bell, uint32_t seen, std::chrono::milliseconds limit) {
  timespec wait{static_cast<time_t>(limit.count() / 1000), static_cast<long>(limit.count() % 1000) * 1000000};
  syscall(SYS_futex, reinterpret_cast<uint32_t *>(&bell), FUTEX_WAIT, seen, &wait, nullptr, 0);
}

inline void wake(int sock) {
  char byte = 1;
  (void)send(sock, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Reads and drops wake-up bytes; false when the other side has closed.
inline bool drain(int sock) {
  char bytes[64];
  for (;;) {
    ssize_t n = recv(sock, bytes, sizeof bytes, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n == 0) return false;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  }
}

// A memfd mapped in both processes. Either side may grow it; the other maps
// the new size when the next message says so.
struct Area {
  int fd = -1;
  char *base = nullptr;
  size_t size = 0;

  bool mapSize(size_t newSize) {
    if (newSize == size) return true;
    void *moved = base == nullptr ? mmap(nullptr, newSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                                  : mremap(base, size, newSize, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) return false;
    // Kept out of every later fork (mremap carries the mark): a worker must
    // not hold another worker's area, where its plug-in could forge that
    // worker's reply.
    if (base == nullptr) madvise(moved, newSize, MADV_DONTFORK);
    base = static_cast<char *>(moved);
    size = newSize;
    return true;
  }
  bool reserve(size_t needed) {
    if (needed <= size) return true;
    size_t newSize = size * 2 > needed ? size * 2 : needed;
    newSize = (newSize + 4095) & ~size_t{4095};
    if (ftruncate(fd, static_cast<off_t>(newSize)) != 0) return false;
    return mapSize(newSize);
  }
  Control *control() { return reinterpret_cast<Control *>(base); }
  void setPhase(uint32_t phase) { control()->phase.store(phase, std::memory_order_relaxed); }
};

}  // namespace udfhost::wire
