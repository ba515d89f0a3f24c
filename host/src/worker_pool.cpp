// The caller's side of WorkerCaller: a pool of forked workers, each handed
// one call at a time, and what a call's ending says. The bytes that cross
// to a worker are worker_wire's; what the worker does is worker_child's.
#include "udfhost/worker.h"

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <system_error>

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

}  // namespace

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
  if (pid == 0) runWorker(plugin_, sv[1], fresh_worker->area);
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

  // Lay the block out in the worker's area.
  BlockLayout layout = layOutBlock(*block, *result);
  if (!w->area.reserve(layout.end)) return fail("cannot grow the worker's shared memory");
  writeBlock(w->area.base, layout, *block, *result);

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
  const char *base = w->area.base;
  std::string text(base + reply.textOffset, reply.textLength);
  out.reallocCalls = reply.reallocCalls;
  out.inCall = std::chrono::nanoseconds(reply.callNanos);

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
  if (!readResult(base, *result)) {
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
