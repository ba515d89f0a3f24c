#include "replay.h"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "call_history.h"

namespace udffuzz {

namespace {

volatile std::sig_atomic_t currentCall = 0, totalCalls = 0;
volatile std::sig_atomic_t findingStatus = -1;  // udfrun's status for the driver's own finding

void appendNumber(char *&at, long n) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (count > 0) *at++ = digits[--count];
}

void append(char *&at, const char *text) {
  size_t n = std::strlen(text);
  std::memcpy(at, text, n);
  at += n;
}

// "call K of N" and `what`, from a signal handler: no allocation, one write.
void sayOfCurrentCall(const char *what) {
  char line[160];
  char *at = line;
  append(at, "udfrun: coverage: replay: call ");
  appendNumber(at, currentCall);
  append(at, " of ");
  appendNumber(at, totalCalls);
  append(at, what);
  ssize_t ignored = ::write(STDERR_FILENO, line, static_cast<size_t>(at - line));
  (void)ignored;
}

// The sanitizers report the faults they catch; an abort() or an illegal
// instruction they leave to the default action, which says nothing.
void sayEnding(int signal) {
  if (signal == SIGABRT && findingStatus >= 0) {  // tellFinding said it
    std::signal(signal, SIG_DFL);
    std::raise(signal);  // delivered when the handler returns
    return;
  }
  sayOfCurrentCall(signal == SIGABRT ? " ended the process with signal 6 (Aborted)\n"
                                      : " ended the process with signal 4 (Illegal instruction)\n");
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// A call that does not return within the engine's -timeout ends the
// replay, as it ends the engine's run.
void sayHang(int) {
  sayOfCurrentCall(" did not return within the time limit (-timeout=)\n");
  ::_exit(70);  // the engine's own status for a timeout
}

// The driver's own finding (judged as udfrun judges a call) ends the
// process with abort() next: said first, with udfrun's status for it.
void tellFinding(int exitStatus) {
  findingStatus = exitStatus;
  std::fprintf(stderr, "udfrun: coverage: replay: call %ld of %ld is a finding udfrun exits %d for\n",
               static_cast<long>(currentCall), static_cast<long>(totalCalls), exitStatus);
  std::fflush(stderr);
}

}  // namespace

void replayCalls(InProcessTarget &target, const std::string &path) {
  std::vector<std::string> calls;
  try {
    calls = readCalls(path);
  } catch (const std::runtime_error &e) {
    std::fprintf(stderr, "udfrun: coverage: error: %s\n", e.what());
    std::exit(2);
  }
  totalCalls = static_cast<std::sig_atomic_t>(calls.size());
  std::signal(SIGABRT, sayEnding);
  std::signal(SIGILL, sayEnding);
  std::signal(SIGALRM, sayHang);
  target.onFinding(tellFinding);
  auto seconds = std::chrono::ceil<std::chrono::seconds>(target.setup().timeout).count();
  for (size_t i = 0; i < calls.size(); ++i) {
    currentCall = static_cast<std::sig_atomic_t>(i + 1);
    ::alarm(static_cast<unsigned>(seconds > 0 ? seconds : 1));
    target.run(std::span(reinterpret_cast<const uint8_t *>(calls[i].data()), calls[i].size()));
  }
  ::alarm(0);
  std::fprintf(stderr, "udfrun: coverage: replay: %zu calls in order, no finding\n", calls.size());
  // The tear-down hook runs as after a run of the engine.
  std::exit(0);
}

}  // namespace udffuzz
