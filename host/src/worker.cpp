#include "udfhost/worker.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sched.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <system_error>

#include "udfhost/alloc_fault.h"
#include "udfhost/checker.h"

namespace udfhost {

namespace {

using Clock = std::chrono::steady_clock;

// The shared area starts with a Control block; the call's data follows at
// kDataStart.
constexpr size_t kDataStart = 256;
constexpr size_t kInitialArea = size_t{1} << 20;

// Where the worker is, so that a death can be told apart: inside the
// function, or in reading a result that is not what it claims to be.
enum Phase : uint32_t { kIdle, kReading, kCalling, kChecking, kCopying, kFreeing, kReplying };

const char *phaseText(uint32_t phase) {
  switch (phase) {
    case kChecking: return "while checking what the call changed";
    case kCopying: return "while reading the result's buffers";
    case kFreeing: return "while freeing the result's buffers (a buffer that is not a C-heap block?)";
    default: return "";
  }
}

// One column as it crosses the shared area: its record, and where the bytes
// of its two buffers lie in the area.
struct WireColumn {
  int16_t type;
  uint8_t precision;
  uint8_t scale;
  int32_t bytes;
  int32_t hasNull;
  int32_t numOfRows;
  int32_t rowsAlloc;
  int32_t len1;  // nullBitmapLen or varOffsetsLen
  int32_t len2;  // dataLen or payloadLen
  int32_t len3;  // payloadAllocLen
  int32_t present;  // bit 0: buffer 1 is not null, bit 1: buffer 2
  int32_t padding;
  uint64_t offset1, size1;
  uint64_t offset2, size2;
};

struct RequestHead {
  int32_t numOfRows;
  int32_t numOfCols;
  WireColumn result;
  // numOfCols WireColumns follow, then the buffers.
};

struct RequestMsg {
  uint64_t areaSize;
  int32_t arguments;
  int32_t leaks;
  int64_t failReallocAt;
};

enum ReplyKind : int32_t { kReplyReturned, kReplyInitFailed, kReplyThrew, kReplyUnreadable };

struct ReplyMsg {
  uint64_t areaSize;
  int32_t kind;
  int32_t status;
  int64_t reallocCalls;
  uint64_t textOffset;  // violation lines "s|c row message\n", or the kind's message
  uint64_t textLength;
};

// Requests and replies go through the area. Each side spins a little for the
// other's answer, which is far cheaper than being woken; one that stops
// spinning says so in its sleeping word and waits on the socket, where the
// other writes a byte to wake it (the byte carries nothing). The socket's end
// is also how the caller learns that the worker died.
struct Control {
  std::atomic<uint32_t> phase;
  std::atomic<uint32_t> workerSleeping;
  std::atomic<uint32_t> callerSleeping;
  std::atomic<uint32_t> quit;
  std::atomic<uint64_t> requestSeq;
  std::atomic<uint64_t> replySeq;
  RequestMsg request;
  ReplyMsg reply;
};
static_assert(sizeof(Control) <= kDataStart);
static_assert(std::atomic<uint64_t>::is_always_lock_free);

// How long each side spins before it sleeps: long enough to catch a short
// call's reply or the next request of a busy caller without a wake-up, short
// enough not to take the time the other side needs on a busy machine.
constexpr auto kCallerSpin = std::chrono::microseconds(50);
constexpr auto kWorkerSpin = std::chrono::microseconds(200);

// Spins until `ready` or the budget is spent, yielding now and then so that
// other threads of a busy machine still run.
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

void wake(int sock) {
  char byte = 1;
  (void)send(sock, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Reads and drops wake-up bytes; false when the other side has closed.
bool drain(int sock) {
  char bytes[64];
  for (;;) {
    ssize_t n = recv(sock, bytes, sizeof bytes, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n == 0) return false;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  }
}

size_t align8(size_t n) { return (n + 7) & ~size_t{7}; }

// Places a column's two buffers at `at` in the area, each 8-byte aligned;
// returns where the next thing may go.
size_t placeBuffers(WireColumn &wire, size_t at, size_t size1, size_t size2) {
  wire.offset1 = at;
  wire.size1 = size1;
  at = align8(at + size1);
  wire.offset2 = at;
  wire.size2 = size2;
  return align8(at + size2);
}

bool var(int16_t type) { return IS_VAR_DATA_TYPE(type); }

char *buffer1(const SUdfColumn &c) {
  return var(c.colMeta.type) ? reinterpret_cast<char *>(c.colData.varLenCol.varOffsets) : c.colData.fixLenCol.nullBitmap;
}
char *buffer2(const SUdfColumn &c) { return var(c.colMeta.type) ? c.colData.varLenCol.payload : c.colData.fixLenCol.data; }
int32_t len1(const SUdfColumn &c) {
  return var(c.colMeta.type) ? c.colData.varLenCol.varOffsetsLen : c.colData.fixLenCol.nullBitmapLen;
}
int32_t len2(const SUdfColumn &c) { return var(c.colMeta.type) ? c.colData.varLenCol.payloadLen : c.colData.fixLenCol.dataLen; }
int32_t len3(const SUdfColumn &c) { return var(c.colMeta.type) ? c.colData.varLenCol.payloadAllocLen : 0; }

// The bytes of each buffer to carry: what was allocated for a result column
// (every byte the plug-in may have written), what is used of an argument's.
size_t carried1(const SUdfColumn &c) { return buffer1(c) && len1(c) > 0 ? static_cast<size_t>(len1(c)) : 0; }
size_t carried2(const SUdfColumn &c, bool result) {
  int32_t n = result && var(c.colMeta.type) ? len3(c) : len2(c);
  return buffer2(c) && n > 0 ? static_cast<size_t>(n) : 0;
}

void setBuffers(SUdfColumn &c, char *b1, char *b2) {
  if (var(c.colMeta.type)) {
    c.colData.varLenCol.varOffsets = reinterpret_cast<int32_t *>(b1);
    c.colData.varLenCol.payload = b2;
  } else {
    c.colData.fixLenCol.nullBitmap = b1;
    c.colData.fixLenCol.data = b2;
  }
}

WireColumn describe(const SUdfColumn &c) {
  WireColumn w{};
  w.type = c.colMeta.type;
  w.precision = c.colMeta.precision;
  w.scale = c.colMeta.scale;
  w.bytes = c.colMeta.bytes;
  w.hasNull = c.hasNull;
  w.numOfRows = c.colData.numOfRows;
  w.rowsAlloc = c.colData.rowsAlloc;
  w.len1 = len1(c);
  w.len2 = len2(c);
  w.len3 = len3(c);
  w.present = (buffer1(c) ? 1 : 0) | (buffer2(c) ? 2 : 0);
  return w;
}

// The record of a column whose buffers are placed elsewhere.
SUdfColumn record(const WireColumn &w) {
  SUdfColumn c{};
  c.colMeta.type = w.type;
  c.colMeta.precision = w.precision;
  c.colMeta.scale = w.scale;
  c.colMeta.bytes = w.bytes;
  c.hasNull = w.hasNull != 0;
  c.colData.numOfRows = w.numOfRows;
  c.colData.rowsAlloc = w.rowsAlloc;
  if (var(w.type)) {
    c.colData.varLenCol.varOffsetsLen = w.len1;
    c.colData.varLenCol.payloadLen = w.len2;
    c.colData.varLenCol.payloadAllocLen = w.len3;
  } else {
    c.colData.fixLenCol.nullBitmapLen = w.len1;
    c.colData.fixLenCol.dataLen = w.len2;
  }
  return c;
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

// ---------------------------------------------------------------------------
// The worker's side.

// Whether every byte of [p, p + length) can be read, probing one byte a page
// through the kernel, which reports a bad address instead of faulting.
bool readable(const void *p, uint64_t length) {
  if (length == 0) return true;
  const uintptr_t start = reinterpret_cast<uintptr_t>(p);
  if (start + length < start) return false;
  constexpr size_t kBatch = 512;
  iovec remote[kBatch];
  char sink[kBatch];
  uintptr_t at = start;
  const uintptr_t last = start + length - 1;
  bool done = false;
  while (!done) {
    size_t n = 0;
    while (n < kBatch && !done) {
      remote[n++] = {reinterpret_cast<void *>(at), 1};
      if (at == last) {
        done = true;
      } else {
        uintptr_t next = (at | 4095) + 1;  // the first byte of the next page
        at = next > last ? last : next;
      }
    }
    iovec local{sink, n};
    if (process_vm_readv(getpid(), &local, 1, remote, n, 0) != static_cast<ssize_t>(n)) return false;
  }
  return true;
}

// The udfCols array, placed so that the page after its last pointer is
// inaccessible: a plug-in that reads past its argument count faults.
class GuardedPointers {
 public:
  SUdfColumn **place(size_t count) {
    size_t bytes = count * sizeof(SUdfColumn *);
    size_t pages = (bytes + 4095) / 4096;
    if (pages == 0) pages = 1;
    if (pages != pages_) {
      if (base_ != nullptr) munmap(base_, (pages_ + 1) * 4096);
      void *p = mmap(nullptr, (pages + 1) * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) {
        base_ = nullptr;
        pages_ = 0;
        return nullptr;
      }
      base_ = static_cast<char *>(p);
      pages_ = pages;
      mprotect(base_ + pages * 4096, 4096, PROT_NONE);
    }
    return reinterpret_cast<SUdfColumn **>(base_ + pages_ * 4096 - bytes);
  }

 private:
  char *base_ = nullptr;
  size_t pages_ = 0;
};

void addLine(std::string &text, const Violation &v) {
  text += v.kind == Violation::Kind::kStructure ? 's' : 'c';
  text += ' ';
  text += std::to_string(v.row);
  text += ' ';
  text += v.message;
  text += '\n';
}

size_t usableSize(const void *p) { return p ? malloc_usable_size(const_cast<void *>(p)) : 0; }

[[noreturn]] void workerMain(const Plugin &plugin, int sock, Area area) {
  int32_t initCode = plugin.init();
  GuardedPointers pointers;
  std::vector<SUdfColumn> arguments;
  uint64_t seq = 0;
  auto reply = [&](ReplyMsg msg, const std::string &text, size_t textAt) {
    if (!text.empty()) {
      if (!area.reserve(textAt + text.size())) _exit(90);
      std::memcpy(area.base + textAt, text.data(), text.size());
    }
    msg.areaSize = area.size;
    msg.textOffset = textAt;
    msg.textLength = text.size();
    Control *control = area.control();
    control->reply = msg;
    control->phase.store(kIdle, std::memory_order_relaxed);
    control->replySeq.store(seq, std::memory_order_seq_cst);
    if (control->callerSleeping.load(std::memory_order_seq_cst)) wake(sock);
  };

  for (;;) {
    // The next request: spin, then sleep on the socket until woken.
    Control *control = area.control();
    auto arrived = [&] { return control->requestSeq.load(std::memory_order_acquire) != seq; };
    while (!spinUntil(arrived, kWorkerSpin)) {
      control->workerSleeping.store(1, std::memory_order_seq_cst);
      if (!arrived()) {
        char byte;
        ssize_t n;
        do {
          n = read(sock, &byte, 1);
        } while (n < 0 && errno == EINTR);
        if (n <= 0 || control->quit.load()) {
          plugin.destroy();
          _exit(0);
        }
      }
      control->workerSleeping.store(0, std::memory_order_relaxed);
      if (!drain(sock) || control->quit.load()) {
        plugin.destroy();
        _exit(0);
      }
    }
    seq = control->requestSeq.load(std::memory_order_acquire);
    RequestMsg request = control->request;
    if (!area.mapSize(request.areaSize)) _exit(92);
    area.setPhase(kReading);
    ReplyMsg msg{};
    if (initCode != TSDB_CODE_SUCCESS) {
      msg.kind = kReplyInitFailed;
      msg.status = initCode;
      reply(msg, "", kDataStart);
      continue;
    }

    const RequestHead head = *reinterpret_cast<const RequestHead *>(area.base + kDataStart);
    const WireColumn *wires = reinterpret_cast<const WireColumn *>(area.base + kDataStart + sizeof(RequestHead));
    arguments.assign(static_cast<size_t>(head.numOfCols), SUdfColumn{});
    SUdfColumn **udfCols = pointers.place(arguments.size());
    if (udfCols == nullptr) _exit(93);
    for (size_t j = 0; j < arguments.size(); ++j) {
      arguments[j] = record(wires[j]);
      setBuffers(arguments[j], wires[j].present & 1 ? area.base + wires[j].offset1 : nullptr,
                 wires[j].present & 2 ? area.base + wires[j].offset2 : nullptr);
      udfCols[j] = &arguments[j];
    }
    SUdfDataBlock block{head.numOfRows, head.numOfCols, udfCols};

    // The result column, in this process's heap.
    SUdfColumn result = record(head.result);
    char *b1 = nullptr, *b2 = nullptr;
    if (head.result.present & 1) {
      b1 = static_cast<char *>(std::malloc(head.result.size1 ? head.result.size1 : 1));
      if (b1) std::memcpy(b1, area.base + head.result.offset1, head.result.size1);
    }
    if (head.result.present & 2) {
      b2 = static_cast<char *>(std::malloc(head.result.size2 ? head.result.size2 : 1));
      if (b2) std::memcpy(b2, area.base + head.result.offset2, head.result.size2);
    }
    setBuffers(result, b1, b2);
    int64_t usableBefore = static_cast<int64_t>(usableSize(b1) + usableSize(b2));

    std::optional<CallSnapshot> snapshot;
    if (request.arguments) snapshot.emplace(block, result);

    area.setPhase(kCalling);
    bool faults = allocFaultsAvailable();
    if (faults) udfhost_fault_begin(request.failReallocAt);
    int32_t status = 0;
    std::string thrown;
    bool threw = false;
    try {
      status = plugin.call(&block, &result);
    } catch (const std::exception &e) {
      threw = true;
      thrown = e.what();
    } catch (...) {
      threw = true;
    }
    int64_t live = INT64_MIN;
    msg.reallocCalls = faults ? udfhost_fault_end(&live) : -1;
    if (threw) {
      msg.kind = kReplyThrew;
      reply(msg, thrown.empty() ? std::string("(not a std::exception)") : thrown, kDataStart);
      _exit(70);
    }

    area.setPhase(kChecking);
    std::string lines;
    if (snapshot) {
      for (const Violation &v : snapshot->compare(block, result)) addLine(lines, v);
    }

    // Nothing of the result is touched before its buffers prove readable.
    area.setPhase(kCopying);
    const WireColumn out = describe(result);
    char *r1 = buffer1(result), *r2 = buffer2(result);
    size_t size1 = r1 && out.len1 > 0 ? static_cast<size_t>(out.len1) : 0;
    int32_t n2 = var(out.type) ? out.len3 : out.len2;
    size_t size2 = r2 && n2 > 0 ? static_cast<size_t>(n2) : 0;
    std::string unreadable;
    if (!readable(r1, size1)) unreadable += std::string(var(out.type) ? "varOffsets" : "nullBitmap") +
                                            " points to memory that cannot be read";
    if (!readable(r2, size2)) unreadable += std::string(unreadable.empty() ? "" : "; ") +
                                            (var(out.type) ? "payload" : "data") + " points to memory that cannot be read";
    if (unreadable.empty()) {
      for (const Violation &v : checkColumnBuffers(result)) unreadable += (unreadable.empty() ? "" : "; ") + v.message;
    }
    if (!unreadable.empty()) {
      msg.kind = kReplyUnreadable;
      reply(msg, "the result column's " + unreadable, kDataStart);
      _exit(71);
    }
    if (faults) {
      if (r1 && udfhost_fault_overrun(r1)) {
        addLine(lines, {Violation::Kind::kStructure, -1,
                        std::string("the call wrote past the end of the result's ") +
                            (var(out.type) ? "varOffsets" : "nullBitmap") + " buffer"});
      }
      if (r2 && udfhost_fault_overrun(r2)) {
        addLine(lines, {Violation::Kind::kStructure, -1,
                        std::string("the call wrote past the end of the result's ") +
                            (var(out.type) ? "payload" : "data") + " buffer"});
      }
    }
    if (request.leaks && live != INT64_MIN) {
      int64_t kept = live - (static_cast<int64_t>(usableSize(r1) + usableSize(r2)) - usableBefore);
      if (kept > 0) {
        addLine(lines, {Violation::Kind::kContract, -1,
                        "the call kept " + std::to_string(kept) + " heap bytes that its result does not hold (a leak)"});
      }
    }

    WireColumn wire = out;
    size_t at = placeBuffers(wire, kDataStart + align8(sizeof(WireColumn)), size1, size2);
    if (!area.reserve(at + lines.size())) _exit(94);
    std::memcpy(area.base + kDataStart, &wire, sizeof wire);
    if (size1) std::memcpy(area.base + wire.offset1, r1, size1);
    if (size2) std::memcpy(area.base + wire.offset2, r2, size2);

    area.setPhase(kFreeing);
    std::free(r1);
    std::free(r2);
    area.setPhase(kReplying);
    msg.kind = kReplyReturned;
    msg.status = status;
    reply(msg, lines, at);
  }
}

// Moves the worker's descriptors to 3 and 4 and closes every other one the
// process inherited (other workers' sockets among them: a sibling holding
// one would hide that worker's death).
void prepareChild(int sock, int memfd) {
  int devnull = open("/dev/null", O_RDWR);
  if (devnull >= 0) {
    dup2(devnull, 0);
    dup2(devnull, 1);  // a plug-in must not write to the caller's output
  }
  int s = fcntl(sock, F_DUPFD, 100);
  int m = fcntl(memfd, F_DUPFD, 100);
  if (s < 0 || m < 0 || dup2(s, 3) < 0 || dup2(m, 4) < 0) _exit(95);
  close_range(5, ~0U, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A crash ends the worker by its signal, whatever handlers this process
  // installed: that is what the caller reports. Straight to the kernel, as a
  // sanitizer runtime keeps its own handlers against signal() and sigaction().
  struct {
    void *handler;
    unsigned long flags;
    void *restorer;
    uint64_t mask;
  } defaultAction{};  // SIG_DFL is the null handler
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGPIPE}) {
    syscall(SYS_rt_sigaction, sig, &defaultAction, nullptr, sizeof defaultAction.mask);
  }
  signal(SIGINT, SIG_IGN);  // Ctrl-C is the caller's to handle
}

}  // namespace

// ---------------------------------------------------------------------------
// The caller's side.

struct WorkerCaller::Worker {
  pid_t pid = -1;
  uint64_t seq = 0;  // of the last request
  int sock = -1;
  Area area;

  ~Worker() {
    if (area.base) area.control()->quit.store(1);
    if (sock >= 0) close(sock);  // the worker runs <name>_destroy and exits
    if (pid > 0) {
      for (int i = 0; i < 1000; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) != 0) {
          pid = -1;
          break;
        }
        usleep(1000);
      }
      if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
    if (area.base) munmap(area.base, area.size);
    if (area.fd >= 0) close(area.fd);
  }

  // Reaps the worker after it ended and says how. The detail adds only what
  // the ending and its signal or status do not say.
  void ended(CallOutcome &out) {
    int status = 0;
    uint32_t phase = area.base ? area.control()->phase.load() : kIdle;
    if (waitpid(pid, &status, 0) == pid) {
      pid = -1;
      if (WIFSIGNALED(status)) {
        out.ending = CallOutcome::Ending::kSignal;
        out.signal = WTERMSIG(status);
      } else {
        out.ending = CallOutcome::Ending::kExit;
        out.exitStatus = WEXITSTATUS(status);
      }
    } else {
      out.ending = CallOutcome::Ending::kSignal;
      out.detail = "the worker could not be reaped";
    }
    if (phase >= kChecking && phase <= kFreeing) {
      out.detail = std::string(out.ending == CallOutcome::Ending::kSignal
                                   ? "killed by signal " + std::to_string(out.signal) + " (" +
                                         strsignal(out.signal) + ")"
                                   : "exit status " + std::to_string(out.exitStatus)) +
                   " " + phaseText(phase);
      out.ending = CallOutcome::Ending::kUnreadable;
    }
    close(sock);
    sock = -1;
  }
};

WorkerCaller::WorkerCaller(const Plugin &plugin, Options options) : plugin_(plugin), options_(options) {
  // Forked now, while the program is likely to have one thread: a fork
  // among running threads is safe with the C library's allocator, but not
  // with every sanitizer runtime's.
  for (int i = 0; i < options_.workers; ++i) idle_.push_back(spawn());
}

WorkerCaller::~WorkerCaller() = default;

std::unique_ptr<WorkerCaller::Worker> WorkerCaller::take(bool fresh) {
  std::unique_ptr<Worker> w;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!idle_.empty()) {
      w = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (w && !fresh) return w;
  w.reset();
  return spawn();
}

std::unique_ptr<WorkerCaller::Worker> WorkerCaller::spawn() {
  auto fresh_worker = std::make_unique<Worker>();
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    throw std::system_error(errno, std::generic_category(), "socketpair");
  }
  fresh_worker->sock = sv[0];
  fresh_worker->area.fd = memfd_create("udfhost-call", MFD_CLOEXEC);
  if (fresh_worker->area.fd < 0 || !fresh_worker->area.reserve(kInitialArea)) {
    int e = errno;
    close(sv[1]);
    throw std::system_error(e, std::generic_category(), "shared memory for a worker");
  }
  new (fresh_worker->area.base) Control{};
  pid_t pid = fork();
  if (pid < 0) {
    int e = errno;
    close(sv[1]);
    throw std::system_error(e, std::generic_category(), "fork");
  }
  if (pid == 0) {
    prepareChild(sv[1], fresh_worker->area.fd);
    Area area = fresh_worker->area;
    area.fd = 4;
    workerMain(plugin_, 3, area);
  }
  close(sv[1]);
  fresh_worker->pid = pid;
  return fresh_worker;
}

void WorkerCaller::give(std::unique_ptr<Worker> worker) {
  if (!worker || worker->pid <= 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  idle_.push_back(std::move(worker));
}

CallOutcome WorkerCaller::call(SUdfDataBlock *block, SUdfColumn *result) {
  return call(block, result, options_.checks, false);
}

CallOutcome WorkerCaller::call(SUdfDataBlock *block, SUdfColumn *result, const CallChecks &checks,
                               bool freshWorker) {
  Clock::time_point start = Clock::now();
  CallOutcome out;
  auto fail = [&](const std::string &why) {
    out.ending = CallOutcome::Ending::kUnreadable;
    out.detail = why;
    out.elapsed = Clock::now() - start;
    return out;
  };
  std::unique_ptr<Worker> w;
  try {
    w = take(freshWorker);
  } catch (const std::system_error &e) {
    return fail(std::string("cannot start a worker process: ") + e.what());
  }

  // Lay the block out in the worker's area: records first, then buffers.
  size_t columns = block->numOfCols > 0 ? static_cast<size_t>(block->numOfCols) : 0;
  size_t at = align8(kDataStart + sizeof(RequestHead) + columns * sizeof(WireColumn));
  std::vector<WireColumn> wires(columns);
  for (size_t j = 0; j < columns; ++j) {
    const SUdfColumn &c = *block->udfCols[j];
    wires[j] = describe(c);
    at = placeBuffers(wires[j], at, carried1(c), carried2(c, false));
  }
  RequestHead head{block->numOfRows, block->numOfCols, describe(*result)};
  at = placeBuffers(head.result, at, carried1(*result), carried2(*result, true));
  if (!w->area.reserve(at)) return fail("cannot grow the worker's shared memory");
  char *base = w->area.base;
  std::memcpy(base + kDataStart, &head, sizeof head);
  if (columns) std::memcpy(base + kDataStart + sizeof head, wires.data(), columns * sizeof(WireColumn));
  for (size_t j = 0; j < columns; ++j) {
    const SUdfColumn &c = *block->udfCols[j];
    if (wires[j].size1) std::memcpy(base + wires[j].offset1, buffer1(c), wires[j].size1);
    if (wires[j].size2) std::memcpy(base + wires[j].offset2, buffer2(c), wires[j].size2);
  }
  if (head.result.size1) std::memcpy(base + head.result.offset1, buffer1(*result), head.result.size1);
  if (head.result.size2) std::memcpy(base + head.result.offset2, buffer2(*result), head.result.size2);

  Control *control = w->area.control();
  control->request = RequestMsg{w->area.size, checks.arguments, checks.leaks, checks.failReallocAt};
  uint64_t seq = ++w->seq;
  control->requestSeq.store(seq, std::memory_order_seq_cst);
  if (control->workerSleeping.load(std::memory_order_seq_cst)) wake(w->sock);

  // The reply: spin, then sleep on the socket until woken, the worker ends
  // or the time limit passes.
  auto replied = [&] { return control->replySeq.load(std::memory_order_acquire) == seq; };
  Clock::time_point deadline = start + options_.timeout;
  bool answered = spinUntil(replied, kCallerSpin);
  bool alive = true, late = false;
  while (!answered && alive && !late) {
    control->callerSleeping.store(1, std::memory_order_seq_cst);
    if ((answered = replied())) break;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      late = true;
      break;
    }
    pollfd p{w->sock, POLLIN, 0};
    int ready = poll(&p, 1, left > INT_MAX ? INT_MAX : static_cast<int>(left));
    if (ready > 0) alive = drain(w->sock);
    answered = replied();
  }
  control->callerSleeping.store(0, std::memory_order_relaxed);
  if (!answered && late) {
    kill(w->pid, SIGKILL);
    waitpid(w->pid, nullptr, 0);
    w->pid = -1;
    out.ending = CallOutcome::Ending::kTimeout;
    out.detail = std::to_string(options_.timeout.count()) + " ms";
    out.elapsed = Clock::now() - start;
    return out;
  }
  if (!answered) {
    w->ended(out);
    out.elapsed = Clock::now() - start;
    return out;
  }
  ReplyMsg reply = control->reply;
  out.elapsed = Clock::now() - start;
  if (!w->area.mapSize(reply.areaSize)) return fail("cannot map the worker's shared memory");
  base = w->area.base;
  std::string text(base + reply.textOffset, reply.textLength);
  out.reallocCalls = reply.reallocCalls;

  switch (reply.kind) {
    case kReplyInitFailed:
      out.status = reply.status;
      out.detail = plugin_.functionName() + "_init returned " + std::to_string(reply.status) + " in the worker";
      give(std::move(w));
      return out;
    case kReplyThrew:
      w->ended(out);
      out.ending = CallOutcome::Ending::kSignal;
      out.signal = SIGABRT;
      out.detail = "an exception escaped the function: " + text;
      return out;
    case kReplyUnreadable:
      w->ended(out);
      out.ending = CallOutcome::Ending::kUnreadable;
      out.detail = text;
      return out;
    default:
      break;
  }

  // Copy the result back into buffers of this process's heap.
  WireColumn wire;
  std::memcpy(&wire, base + kDataStart, sizeof wire);
  SUdfColumn copy = record(wire);
  auto carry = [&](char *old, bool present, uint64_t offset, uint64_t size, char *&into) -> bool {
    if (!present) {
      std::free(old);
      into = nullptr;
      return true;
    }
    char *p = static_cast<char *>(std::realloc(old, size ? size : 1));
    if (p == nullptr) return false;
    if (size) std::memcpy(p, base + offset, size);
    into = p;
    return true;
  };
  char *n1 = nullptr, *n2 = nullptr;
  char *o1 = buffer1(*result), *o2 = buffer2(*result);
  bool ok = carry(o1, wire.present & 1, wire.offset1, wire.size1, n1);
  if (ok) {
    ok = carry(o2, wire.present & 2, wire.offset2, wire.size2, n2);
    if (!ok) n2 = o2;
  } else {
    n1 = o1;
    n2 = o2;
  }
  if (!ok) {
    setBuffers(*result, n1, n2);
    give(std::move(w));
    out.status = TSDB_CODE_OUT_OF_MEMORY;
    out.detail = "out of memory copying the result back from the worker";
    return out;
  }
  setBuffers(copy, n1, n2);
  *result = copy;
  out.status = reply.status;

  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.size() < 4) continue;
    size_t space = line.find(' ', 2);
    Violation v{line[0] == 's' ? Violation::Kind::kStructure : Violation::Kind::kContract,
                static_cast<int32_t>(std::strtol(line.c_str() + 2, nullptr, 10)),
                space == std::string::npos ? std::string() : line.substr(space + 1)};
    out.violations.push_back(std::move(v));
  }
  give(std::move(w));
  return out;
}

}  // namespace udfhost
