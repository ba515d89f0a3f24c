// The caller's side of WorkerCaller: a pool of forked workers, each handed
// one call at a time, and what a call's ending says. The bytes that cross
// to a worker are worker_wire's; what the worker does is worker_child's.
#include "udfhost/worker.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>

#include "udfhost/status.h"
#include "argument_views.h"
#include "worker_area.h"
#include "worker_child.h"
#include "worker_wire.h"

namespace udfhost {

using namespace wire;

namespace {

constexpr size_t kInitialArea = size_t{1} << 20;

const char *phaseText(uint32_t phase) {
  switch (phase) {
    case kChecking: return "while checking what the call changed";
    case kCopying: return "while reading the result's buffers";
    case kFreeing: return "while freeing the result's buffers (a buffer that is not a C-heap block?)";
    default: return "";
  }
}

// Whether the worker has ended, without reaping it: while it is unreaped its
// pid names its session, and what it forked can still be ended by it.
bool hasEnded(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
}

// Waits up to `limit` for the worker to end by itself.
bool awaitEnd(pid_t pid, std::chrono::milliseconds limit) {
  Clock::time_point deadline = Clock::now() + limit;
  while (!hasEnded(pid)) {
    if (Clock::now() >= deadline) return false;
    usleep(1000);
  }
  return true;
}

// Ends the worker, if it still runs, and every process it started (its
// session's process group), then reaps it.
int endAndReap(pid_t pid) {
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// A worker that cannot start, with the limit that most likely stopped it.
std::system_error startError(int e, const char *what) {
  std::string text = what;
  rlimit limit{};
  if ((e == EMFILE || e == ENFILE) && getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    text += " (the limit on open files, ulimit -n, is " + std::to_string(limit.rlim_cur) + ")";
  } else if (e == EAGAIN) {
    text += " (a limit on processes, ulimit -u, or on memory, ulimit -v)";
  } else if (e == ENOMEM) {
    text += " (a limit on memory, ulimit -v)";
  }
  return std::system_error(e, std::generic_category(), text);
}

}  // namespace

struct WorkerCaller::Worker {
  pid_t pid = -1;
  uint64_t seq = 0;  // of the last request
  bool quickReplies = true;  // the last reply came within the caller's spin
  bool fresh = false;        // forked for one call, ended after it
  int sock = -1;
  Area area;

  ~Worker() {
    if (area.base) {
      area.control()->quit.store(1);
      ring(area.control()->doorbell);
    }
    if (sock >= 0) close(sock);  // the worker runs <name>_destroy and exits
    if (pid > 0) {
      awaitEnd(pid, std::chrono::seconds(1));
      endAndReap(pid);
    }
    if (area.base) munmap(area.base, area.size);
    if (area.fd >= 0) close(area.fd);
  }

  // Reaps the worker after it ended and says how. The detail adds only what
  // the ending and its signal or status do not say.
  void ended(CallOutcome &out) {
    uint32_t phase = area.base ? area.control()->phase.load() : kIdle;
    out.inLoad = phase == kLoading || phase == kLoadFailed;
    out.inInit = phase == kInitialising || out.inLoad;
    out.inPluginCode = phase == kCalling || phase == kInitialising || phase == kDestroying || phase == kLoading;
    // Its socket closed: it has ended, or is ending (or closed the socket
    // itself, and is ended here).
    awaitEnd(pid, std::chrono::seconds(1));
    int status = endAndReap(pid);
    {
      pid = -1;
      if (WIFSIGNALED(status)) {
        out.ending = CallOutcome::Ending::kSignal;
        out.signal = WTERMSIG(status);
      } else {
        out.ending = CallOutcome::Ending::kExit;
        out.exitStatus = WEXITSTATUS(status);
      }
    }
    // A write to the arguments names its cause, whatever the worker was
    // doing when the thread that wrote ran.
    uint32_t what = area.base ? area.control()->argumentWrite.load() : 0;
    if (what != 0 && out.ending == CallOutcome::Ending::kSignal) {
      bool during = area.control()->argumentWritePhase.load() == kCalling;
      out.detail = "a write to " + argumentWriteText(what) +
                   (during ? " during the call, from another thread" : " after its call returned, from a thread it left running") +
                   ": arguments are read-only to the function";
    } else if (phase >= kChecking && phase <= kFreeing) {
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
  // A fresh worker leaves the pool's alone: their state is a stateful
  // function's, which the calls after this one see.
  if (fresh) return spawn();
  std::unique_ptr<Worker> w;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!idle_.empty()) {
      w = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (w) return w;
  return spawn();
}

std::unique_ptr<WorkerCaller::Worker> WorkerCaller::spawn() {
  auto fresh_worker = std::make_unique<Worker>();
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    throw startError(errno, "socketpair");
  }
  fresh_worker->sock = sv[0];
  // A fork on another thread between the area's mapping and its mark against
  // forks would hand that worker this one's area.
  static std::mutex forking;
  std::lock_guard<std::mutex> forkingNow(forking);
  // Sealed against shrinking: the caller reads what a reply points to, and
  // must not fault on pages cut off under it.
  fresh_worker->area.fd = memfd_create("udfhost-call", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fresh_worker->area.fd >= 0) fcntl(fresh_worker->area.fd, F_ADD_SEALS, F_SEAL_SHRINK);
  if (fresh_worker->area.fd < 0 || !fresh_worker->area.reserve(kInitialArea)) {
    int e = errno;
    close(sv[1]);
    throw startError(e, "shared memory for a worker");
  }
  new (fresh_worker->area.base) Control{};
  pid_t pid = fork();
  if (pid < 0) {
    int e = errno;
    close(sv[1]);
    throw startError(e, "fork");
  }
  if (pid == 0) runWorker(plugin_, sv[1], fresh_worker->area);
  close(sv[1]);
  fresh_worker->pid = pid;
  return fresh_worker;
}

Teardown WorkerCaller::finish() {
  std::vector<std::unique_ptr<Worker>> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    workers.swap(idle_);
  }
  // Every worker is told at once and all are awaited together: however many
  // hang, the tear-down takes one time limit.
  for (std::unique_ptr<Worker> &w : workers) {
    if (w->pid <= 0) continue;
    w->area.control()->quit.store(1);
    ring(w->area.control()->doorbell);
    close(w->sock);  // the worker runs the tear-down hook and exits
    w->sock = -1;
  }
  Clock::time_point deadline = Clock::now() + options_.timeout;
  for (bool waiting = true; waiting && Clock::now() < deadline;) {
    waiting = false;
    for (std::unique_ptr<Worker> &w : workers) {
      // One that is still where a call has timed out already is not awaited.
      uint32_t phase = w->area.control()->phase.load();
      bool hung = initHangReported_.load() && (phase == kInitialising || phase == kLoading);
      waiting |= w->pid > 0 && !hung && !hasEnded(w->pid);
    }
    if (waiting) usleep(1000);
  }
  Teardown first;
  const std::string hook = plugin_.functionName() + "_destroy";
  const std::string limit = " did not return within its time limit (" + std::to_string(options_.timeout.count()) +
                            " ms)";
  for (std::unique_ptr<Worker> &w : workers) {
    if (w->pid <= 0) continue;
    Control *control = w->area.control();
    bool ended = hasEnded(w->pid);
    uint32_t phase = control->phase.load();
    siginfo_t info{};
    if (ended) waitid(P_PID, static_cast<id_t>(w->pid), &info, WEXITED | WNOHANG | WNOWAIT);
    endAndReap(w->pid);
    w->pid = -1;
    if (!first.problem.empty()) continue;
    if (!ended && (phase == kInitialising || phase == kLoading)) {
      // Still loading or in the set-up hook: the tear-down hook never ran. A
      // call has said so already when one timed out there.
      if (!initHangReported_.load()) {
        first = {TSDB_CODE_SUCCESS,
                 phase == kLoading ? "loading " + plugin_.path() + limit + ", in its load-time code (a constructor)"
                                   : plugin_.functionName() + "_init" + limit + ", in the set-up hook",
                 true};
      }
    } else if (!ended) {
      first = {TSDB_CODE_SUCCESS, hook + limit, true};
    } else if (info.si_code == CLD_EXITED && phase == kDestroyed && info.si_status == 0) {
      int32_t status = control->destroyStatus.load();
      if (status != TSDB_CODE_SUCCESS) first = {status, hook + " returned " + statusName(status), false};
    } else if (phase == kDestroying && info.si_code == CLD_EXITED) {
      first = {TSDB_CODE_SUCCESS, hook + " called exit(" + std::to_string(info.si_status) + ") in its worker", true};
    } else if (phase == kDestroying) {
      first = {TSDB_CODE_SUCCESS, "the worker running " + hook + " died of signal " + std::to_string(info.si_status) +
                                      " (" + strsignal(info.si_status) + ")", true};
    }
  }
  return first;
}

void WorkerCaller::give(std::unique_ptr<Worker> worker) {
  if (!worker || worker->pid <= 0 || worker->fresh) return;  // a fresh one ends after its call
  std::lock_guard<std::mutex> lock(mutex_);
  idle_.push_back(std::move(worker));
}

WorkerCaller::Wait WorkerCaller::awaitReply(Worker &w, uint64_t seq, Clock::time_point deadline) {
  Control *control = w.area.control();
  auto replied = [&] { return control->replySeq.load(std::memory_order_acquire) == seq; };
  Clock::time_point sent = Clock::now();
  bool answered = w.quickReplies && spinUntil(replied, kCallerSpin);
  bool alive = true, late = false;
  while (!answered && alive && !late) {
    control->callerSleeping.store(1, std::memory_order_seq_cst);
    if ((answered = replied())) break;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      late = true;
      break;
    }
    pollfd p{w.sock, POLLIN, 0};
    int ready = poll(&p, 1, left > INT_MAX ? INT_MAX : static_cast<int>(left));
    if (ready > 0) alive = drain(w.sock);
    answered = replied();
  }
  control->callerSleeping.store(0, std::memory_order_relaxed);
  w.quickReplies = Clock::now() - sent <= kCallerSpin;
  return answered ? Wait::kAnswered : late ? Wait::kLate : Wait::kEnded;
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
    w->fresh = freshWorker;
  } catch (const std::system_error &e) {
    return fail(std::string("cannot start a worker process: ") + e.what());
  }

  // Lay the block out in the worker's area.
  BlockLayout layout = layOutBlock(*block, *result);
  if (!w->area.reserve(layout.end)) return fail("cannot grow the worker's shared memory");
  writeBlock(w->area.base, layout, *block, *result);

  Control *control = w->area.control();
  control->request = RequestMsg{w->area.size, checks.arguments, checks.leaks, checks.failReallocAt};
  uint64_t seq = ++w->seq;
  control->requestSeq.store(seq, std::memory_order_seq_cst);
  if (control->workerSleeping.load(std::memory_order_seq_cst)) ring(control->doorbell);

  Wait wait = awaitReply(*w, seq, start + options_.timeout);
  if (wait == Wait::kLate) {
    uint32_t phase = control->phase.load();
    out.inLoad = phase == kLoading;
    out.inInit = phase == kInitialising || out.inLoad;
    out.beforeCall = out.inInit || phase == kIdle || phase == kReading;
    if (out.inInit) initHangReported_.store(true);
    endAndReap(w->pid);
    w->pid = -1;
    out.ending = CallOutcome::Ending::kTimeout;
    out.detail = std::to_string(options_.timeout.count()) + " ms";
    out.elapsed = Clock::now() - start;
    return out;
  }
  if (wait == Wait::kEnded) {
    w->ended(out);
    out.elapsed = Clock::now() - start;
    return out;
  }
  return readReply(std::move(w), result, out, start);
}

CallOutcome WorkerCaller::readReply(std::unique_ptr<Worker> w, SUdfColumn *result, CallOutcome out,
                                    Clock::time_point start) {
  auto fail = [&](const std::string &why) {
    out.ending = CallOutcome::Ending::kUnreadable;
    out.detail = why;
    out.elapsed = Clock::now() - start;
    return out;
  };
  Control *control = w->area.control();
  // Read once and checked before use: a plug-in can write the area too.
  ReplyMsg reply = control->reply;
  out.elapsed = Clock::now() - start;
  auto forged = [&](const std::string &why) {
    endAndReap(w->pid);
    w->pid = -1;
    return fail("the worker's reply is malformed: " + why);
  };
  struct stat file {};
  uint64_t fileSize = fstat(w->area.fd, &file) == 0 ? static_cast<uint64_t>(file.st_size) : 0;
  if (std::string bad = replyFault(reply, fileSize); !bad.empty()) return forged(bad);
  if (!w->area.mapSize(reply.areaSize)) return fail("cannot map the worker's shared memory");
  const char *base = w->area.base;
  std::string text(base + reply.textOffset, reply.textLength);
  out.reallocCalls = reply.reallocCalls;
  out.inCall = std::chrono::nanoseconds(reply.callNanos);

  switch (reply.kind) {
    case kReplyInitFailed:
      // The set-up hook's status, not the function's: it was never called.
      out.status = reply.status;
      out.inInit = true;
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
  WireColumn wire = resultWire(base);
  if (std::string bad = resultFault(wire, w->area.size); !bad.empty()) return forged(bad);
  if (!readResult(base, wire, *result)) {
    give(std::move(w));
    out.status = TSDB_CODE_OUT_OF_MEMORY;
    out.hostOutOfMemory = true;
    out.detail = "out of memory copying the result back from the worker";
    return out;
  }
  out.status = reply.status;
  readLines(text, out.violations);
  give(std::move(w));
  return out;
}

}  // namespace udfhost
