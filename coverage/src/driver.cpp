// The engine's two entry points (clang's libFuzzer calls them): the set-up,
// where the supervisor takes over the first process (or the calls of a
// finding are replayed), and one input.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "call_history.h"
#include "in_process.h"
#include "replay.h"
#include "setup.h"
#include "supervisor.h"

namespace {

std::unique_ptr<udffuzz::InProcessTarget> target;

void tearDown() { target.reset(); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  try {
    udffuzz::Setup setup = udffuzz::readSetup(*argc, *argv);
    if (!setup.replayPath.empty()) {
      std::string calls = setup.replayPath;
      target = std::make_unique<udffuzz::InProcessTarget>(std::move(setup));
      std::atexit(tearDown);
      udffuzz::replayCalls(*target, calls);
    }
    udffuzz::superviseEngine(setup, argc, argv);
    target = std::make_unique<udffuzz::InProcessTarget>(std::move(setup));
  } catch (const std::exception &e) {
    std::fprintf(stderr, "udfrun: coverage: error: %s\n", e.what());
    std::exit(2);
  }
  std::atexit(tearDown);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  udffuzz::callCounter().fetch_add(1, std::memory_order_relaxed);
  // Before the call, which may end the process.
  udffuzz::callHistory().record(std::span<const uint8_t>(data, size));
  target->run(std::span<const uint8_t>(data, size));
  return 0;
}
