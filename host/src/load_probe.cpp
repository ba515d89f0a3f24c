#include "load_probe.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "worker_child.h"

namespace udfhost {

namespace {

// What the child says, in memory shared with the caller rather than a pipe:
// a descriptor fewer, so that a run within a low limit on open files starts
// as far as it did, and nothing a constructor forks can hold it open.
struct Report {
  std::atomic<uint32_t> length;  // of text, set last
  char kind;                     // 'K' loaded, 'L' refused, 'M' symbol missing
  char text[4096 - 8];           // the loader's words ("M": the symbol, a newline, then them)
};
static_assert(sizeof(Report) <= 4096);

void put(Report &report, char kind, const std::string &text) {
  size_t n = text.size() < sizeof report.text ? text.size() : sizeof report.text;
  report.kind = kind;
  std::memcpy(report.text, text.data(), n);
  report.length.store(static_cast<uint32_t>(n) + 1, std::memory_order_release);
}

// The child: one report, then _exit without running the library's tear-down
// code, which is no part of loading it.
[[noreturn]] void probe(Report &report, const std::string &openPath, const std::vector<std::string> &symbols) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  setpgid(0, 0);  // ended with everything a constructor starts
  wire::defaultCrashSignals();
  int devnull = open("/dev/null", O_RDWR);
  if (devnull >= 0) {
    dup2(devnull, 0);
    dup2(devnull, 1);  // a constructor must not write to the caller's output
    if (devnull > 2) close(devnull);
  }
  dlerror();
  void *handle = dlopen(openPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char *why = dlerror();
    put(report, 'L', why ? why : "unknown loader error");
    _exit(0);
  }
  for (const std::string &symbol : symbols) {
    dlerror();
    if (dlsym(handle, symbol.c_str()) == nullptr) {
      const char *why = dlerror();
      put(report, 'M', symbol + "\n" + (why ? why : "not found"));
      _exit(0);
    }
  }
  put(report, 'K', "");
  _exit(0);
}

}  // namespace

LoadProbe probeLoad(const std::string &openPath, const std::vector<std::string> &symbols,
                    std::chrono::milliseconds limit) {
  LoadProbe result;
  void *shared = mmap(nullptr, sizeof(Report), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) {
    result.ending = LoadProbe::Ending::kNoProcess;
    result.loader = std::string("shared memory: ") + std::strerror(errno);
    return result;
  }
  Report &report = *new (shared) Report{};
  pid_t pid = fork();
  if (pid < 0) {
    result.ending = LoadProbe::Ending::kNoProcess;
    result.loader = std::string("fork: ") + std::strerror(errno);
    munmap(shared, sizeof(Report));
    return result;
  }
  if (pid == 0) probe(report, openPath, symbols);
  setpgid(pid, pid);  // as the child does, whichever runs first

  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  bool late = false;
  for (useconds_t pause = 50;;) {
    pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid || (got < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      late = true;
      break;
    }
    usleep(pause);
    if (pause < 2000) pause *= 2;
  }
  kill(-pid, SIGKILL);  // what its load-time code started, and the child if it is late
  if (late) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  uint32_t length = report.length.load(std::memory_order_acquire);
  std::string text = length > 0 ? std::string(report.text, length - 1) : std::string();
  char kind = length > 0 ? report.kind : 0;
  munmap(shared, sizeof(Report));

  if (late) {
    result.ending = LoadProbe::Ending::kTimeout;
  } else if (WIFSIGNALED(status)) {
    result.ending = LoadProbe::Ending::kSignal;
    result.code = WTERMSIG(status);
  } else if (kind == 'K') {
    result.ending = LoadProbe::Ending::kLoaded;
  } else if (kind == 'L') {
    result.ending = LoadProbe::Ending::kRefused;
    result.loader = text;
  } else if (kind == 'M' && text.find('\n') != std::string::npos) {
    result.ending = LoadProbe::Ending::kMissing;
    size_t line = text.find('\n');
    result.symbol = text.substr(0, line);
    result.loader = text.substr(line + 1);
  } else {
    result.ending = LoadProbe::Ending::kExit;  // before it could say anything
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
  }
  return result;
}

}  // namespace udfhost
