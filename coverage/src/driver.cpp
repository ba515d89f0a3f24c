// The engine's two entry points (clang's libFuzzer calls them): the set-up,
// where the supervisor takes over the first process, and one input.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "in_process.h"
#include "setup.h"
#include "supervisor.h"

namespace {

std::unique_ptr<udffuzz::InProcessTarget> target;

void tearDown() { target.reset(); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  try {
    udffuzz::Setup setup = udffuzz::readSetup(*argc, *argv);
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
  target->run(std::span<const uint8_t>(data, size));
  return 0;
}
