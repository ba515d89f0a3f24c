// The worker's side of WorkerCaller: a forked process that serves one call
// at a time from the shared area. Whatever the plug-in does to it, it only
// ends itself; the phase it was in tells the caller what went wrong.
#include "worker_child.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/uio.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "udfhost/alloc_fault.h"
#include "udfhost/checker.h"
#include "udfhost/overruns.h"
#include "udfhost/worker_exit.h"
#include "argument_views.h"
#include "worker_wire.h"

namespace udfhost::wire {

namespace {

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

size_t usableSize(const void *p) { return p ? malloc_usable_size(const_cast<void *>(p)) : 0; }

[[noreturn]] void tearDown(const Plugin &plugin, Area &area) {
  area.setPhase(kDestroying);
  int32_t status = plugin.destroy();
  area.control()->destroyStatus.store(status);
  area.setPhase(kDestroyed);
  _exit(0);
}

// Hands `msg` (and `text`, at `textAt` in the area) to the caller as the
// reply to request `seq`, waking it if it sleeps.
void replyTo(Area &area, int sock, uint64_t seq, ReplyMsg msg, const std::string &text, size_t textAt) {
  if (!text.empty()) {
    if (!area.reserve(textAt + text.size())) _exit(kWorkerNoMemoryForReply);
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
}

// The next request after `seq`: spin while requests come that fast (`spin`:
// the last one did), then sleep on the doorbell until it rings; ends the
// worker when the caller quits or goes away. Returns the request's number.
uint64_t awaitRequest(const Plugin &plugin, int sock, Area &area, uint64_t seq, bool &spin) {
  Control *control = area.control();
  auto arrived = [&] { return control->requestSeq.load(std::memory_order_acquire) != seq; };
  Clock::time_point waitStart = Clock::now();
  if (!spin || !spinUntil(arrived, kWorkerSpin)) {
    while (!arrived()) {
      control->workerSleeping.store(1, std::memory_order_seq_cst);
      uint32_t bell = control->doorbell.load(std::memory_order_seq_cst);
      if (!arrived() && !control->quit.load()) awaitRing(control->doorbell, bell, kWorkerLook);
      control->workerSleeping.store(0, std::memory_order_relaxed);
      if (control->quit.load() || !drain(sock)) tearDown(plugin, area);
    }
  }
  spin = Clock::now() - waitStart <= kWorkerSpin;
  return control->requestSeq.load(std::memory_order_acquire);
}

// What the plug-in's call did.
struct Called {
  int32_t status = 0;
  bool threw = false;
  std::string thrown;           // what() of the exception, when one escaped
  uint32_t wroteArguments = 0;  // ArgumentViews::endCall
  int64_t live = INT64_MIN;     // heap bytes kept (udfhost_fault_end), INT64_MIN when not counted
};

// The plug-in called on `block` into `result`, inside the allocation-fault
// window where this program has it; its time and realloc() calls go into
// `msg`.
Called callPlugin(const Plugin &plugin, ArgumentViews &views, SUdfDataBlock &block, SUdfColumn &result,
                  const RequestMsg &request, ReplyMsg &msg) {
  Called called;
  bool faults = allocFaultsAvailable();
  if (faults) {
    udfhost_fault_begin(request.failReallocAt);
    watchResultBuffers(result);
  }
  auto callStart = std::chrono::steady_clock::now();
  views.beginCall();
  try {
    called.status = plugin.call(&block, &result);
  } catch (const std::exception &e) {
    called.threw = true;
    called.thrown = e.what();
  } catch (...) {
    called.threw = true;
  }
  called.wroteArguments = views.endCall();
  msg.callNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - callStart)
                      .count();
  msg.reallocCalls = faults ? udfhost_fault_end(&called.live) : -1;
  return called;
}

// Why the result's buffers cannot be read back, or "": each probed through
// the kernel, then held to its recorded length in the C heap.
std::string unreadableResult(const SUdfColumn &result, const WireColumn &out, const char *r1, size_t size1,
                             const char *r2, size_t size2) {
  std::string unreadable;
  if (!readable(r1, size1)) unreadable += std::string(var(out.type) ? "varOffsets" : "nullBitmap") +
                                          " points to memory that cannot be read";
  if (!readable(r2, size2)) unreadable += std::string(unreadable.empty() ? "" : "; ") +
                                          (var(out.type) ? "payload" : "data") + " points to memory that cannot be read";
  if (unreadable.empty()) {
    for (const Violation &v : checkColumnBuffers(result)) unreadable += (unreadable.empty() ? "" : "; ") + v.message;
  }
  return unreadable;
}

// One call of request `seq`: the plug-in called on the block in the area,
// what it did checked, and the result copied into the area as the reply.
// Each way the call can harm the worker ends it with the phase it was in.
void serveCall(const Plugin &plugin, int sock, Area &area, ArgumentViews &views, uint64_t seq,
               const RequestMsg &request) {
  auto reply = [&](ReplyMsg m, const std::string &text, size_t textAt) { replyTo(area, sock, seq, m, text, textAt); };
  ReplyMsg msg{};
  // The arguments stay in the area; the plug-in reads them there.
  const RequestHead head = readHead(area.base);
  SUdfDataBlock *seen = views.place(area, head);
  if (seen == nullptr) _exit(kWorkerNoMemoryForColumns);
  SUdfDataBlock &block = *seen;

  // The result column, in this process's heap.
  SUdfColumn result = readResultIntoHeap(area.base, head.result);
  int64_t usableBefore = static_cast<int64_t>(usableSize(buffer1(result)) + usableSize(buffer2(result)));

  std::optional<CallSnapshot> snapshot;
  if (request.arguments) snapshot.emplace(block);

  area.setPhase(kCalling);
  auto [status, threw, thrown, wroteArguments, live] = callPlugin(plugin, views, block, result, request, msg);
  if (threw) {
    msg.kind = kReplyThrew;
    reply(msg, thrown.empty() ? std::string("(not a std::exception)") : thrown, kDataStart);
    _exit(kWorkerThrew);
  }

  area.setPhase(kChecking);
  std::string lines;
  if (snapshot) {
    for (const Violation &v : snapshot->compare(block)) addLine(lines, v);
  } else if (wroteArguments != 0) {  // the check says what changed; without it, where the first write went
    addLine(lines, {Violation::Kind::kContract, -1,
                    "the call wrote to " + argumentWriteText(wroteArguments) + ", which is read-only to it"});
  }

  // Nothing of the result is touched before its buffers prove readable.
  area.setPhase(kCopying);
  const WireColumn out = describe(result);
  char *r1 = buffer1(result), *r2 = buffer2(result);
  size_t size1 = r1 && out.len1 > 0 ? static_cast<size_t>(out.len1) : 0;
  int32_t n2 = var(out.type) ? out.len3 : out.len2;
  size_t size2 = r2 && n2 > 0 ? static_cast<size_t>(n2) : 0;
  std::string unreadable = unreadableResult(result, out, r1, size1, r2, size2);
  if (!unreadable.empty()) {
    msg.kind = kReplyUnreadable;
    reply(msg, "the result column's " + unreadable, kDataStart);
    _exit(kWorkerUnreadableResult);
  }
  for (const Violation &v : checkResultOverruns(result)) addLine(lines, v);
  if (request.leaks && live != INT64_MIN) {
    int64_t kept = live - (static_cast<int64_t>(usableSize(r1) + usableSize(r2)) - usableBefore);
    if (kept > 0) {
      addLine(lines, {Violation::Kind::kContract, -1,
                      "the call kept " + std::to_string(kept) + " heap bytes that its result does not hold (a leak)"});
    }
  }

  WireColumn wire = out;
  size_t at = layOutResult(wire, size1, size2);
  if (!area.reserve(at + lines.size())) _exit(kWorkerNoMemoryForResult);
  writeResult(area.base, wire, r1, r2);

  area.setPhase(kFreeing);
  std::free(r1);
  std::free(r2);
  area.setPhase(kReplying);
  msg.kind = kReplyReturned;
  msg.status = status;
  reply(msg, lines, at);
}

[[noreturn]] void workerMain(const Plugin &plugin, int sock, Area area) {
  area.setPhase(kInitialising);
  int32_t initCode = plugin.init();
  area.setPhase(kIdle);
  ArgumentViews views;
  uint64_t seq = 0;
  bool spin = true;  // the last request came within the spin
  for (;;) {
    seq = awaitRequest(plugin, sock, area, seq, spin);
    RequestMsg request = area.control()->request;
    if (!area.mapSize(request.areaSize)) _exit(kWorkerNoMemoryForRequest);
    area.setPhase(kReading);
    if (initCode != TSDB_CODE_SUCCESS) {
      ReplyMsg msg{};
      msg.kind = kReplyInitFailed;
      msg.status = initCode;
      replyTo(area, sock, seq, msg, "", kDataStart);
      continue;
    }
    serveCall(plugin, sock, area, views, seq, request);
  }
}

// Moves the worker's descriptors to 3 and 4 and closes every other one the
// process inherited (other workers' sockets among them: a sibling holding
// one would hide that worker's death).
void closeAllBut(int keep1, int keep2) {
  int low = keep1 < keep2 ? keep1 : keep2, high = keep1 < keep2 ? keep2 : keep1;
  if (low > 3) close_range(3, static_cast<unsigned>(low - 1), 0);
  if (high > low + 1) close_range(static_cast<unsigned>(low + 1), static_cast<unsigned>(high - 1), 0);
  close_range(static_cast<unsigned>(high + 1), ~0U, 0);
}

pid_t g_forkingParent = 0;

void noteForkingParent() { g_forkingParent = getpid(); }

// A process the plug-in forks must not hold the worker's socket: the
// worker's death would then go unseen until the time limit. It also ends
// with the process that forked it, so that nothing the plug-in started
// outlives udfrun, however udfrun ends (a signal it cannot catch leaves no
// one to end the worker's process group).
void dropWorkerDescriptors() {
  close(3);
  close(4);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != g_forkingParent) raise(SIGKILL);  // it ended before the line above
}

void prepareChild(int sock, int memfd) {
  // A session of its own: a plug-in's kill(0, ...) reaches only the worker
  // and what it started, Ctrl-C at the terminal reaches only udfrun, and the
  // caller ends the worker with everything it forked.
  setsid();
  if (sock < 3) sock = fcntl(sock, F_DUPFD, 3);  // standard input was closed
  if (memfd < 3) memfd = fcntl(memfd, F_DUPFD, 3);
  if (sock < 0 || memfd < 0) _exit(kWorkerNoDescriptors);
  int devnull = open("/dev/null", O_RDWR);
  if (devnull >= 0) {
    dup2(devnull, 0);
    dup2(devnull, 1);  // a plug-in must not write to the caller's output
  }
  // Within the lowest descriptors, so that a low RLIMIT_NOFILE still fits:
  // everything inherited but the two goes first.
  closeAllBut(sock, memfd);
  if (memfd == 3) {  // out of the socket's way
    memfd = fcntl(3, F_DUPFD, 4);
    if (memfd < 0) _exit(kWorkerNoDescriptors);
    close(3);
  }
  if (sock != 3) {
    if (dup2(sock, 3) < 0) _exit(kWorkerNoDescriptors);
    if (sock != memfd) close(sock);
  }
  if (memfd != 4) {
    if (dup2(memfd, 4) < 0) _exit(kWorkerNoDescriptors);
    close(memfd);
  }
  // Kept from whatever the plug-in runs with exec().
  if (fcntl(3, F_SETFD, FD_CLOEXEC) < 0 || fcntl(4, F_SETFD, FD_CLOEXEC) < 0) _exit(kWorkerNoDescriptors);
  close_range(5, ~0U, 0);
  pthread_atfork(noteForkingParent, nullptr, dropWorkerDescriptors);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  defaultCrashSignals();
  signal(SIGINT, SIG_IGN);  // Ctrl-C is the caller's to handle
}

}  // namespace

void defaultCrashSignals() {
  // Straight to the kernel, as a sanitizer runtime keeps its own handlers
  // against signal() and sigaction().
  struct {
    void *handler;
    unsigned long flags;
    void *restorer;
    uint64_t mask;
  } defaultAction{};  // SIG_DFL is the null handler
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGPIPE, SIGTERM}) {
    syscall(SYS_rt_sigaction, sig, &defaultAction, nullptr, sizeof defaultAction.mask);
  }
}

[[noreturn]] void runWorker(const Plugin &plugin, int sock, Area area) {
  prepareChild(sock, area.fd);
  area.fd = 4;
  // The parent's mapping is not inherited: mapped anew from the memfd.
  size_t size = area.size;
  area.base = nullptr;
  area.size = 0;
  if (!area.mapSize(size)) _exit(kWorkerNoMemoryForRequest);
  ArgumentViews::installFaultHandler(area.control());
  if (plugin.loaded()) workerMain(plugin, 3, area);
  // Loaded here, not in the caller: whatever its load-time code does ends
  // this process only.
  area.setPhase(kLoading);
  std::optional<Plugin> own;
  try {
    own.emplace(plugin.path(), plugin.functionName());
  } catch (const PluginError &) {
    area.setPhase(kLoadFailed);
    _exit(kWorkerLoadFailed);
  }
  workerMain(*own, 3, area);
}

}  // namespace udfhost::wire
