// Loading a plug-in in a child process that ends at once, so that nothing of
// the library runs or is mapped in the caller: a constructor that crashes,
// calls exit() or hangs, or a file the loader faults on, ends only the
// child. Private to the host library.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace udfhost {

struct LoadProbe {
  enum class Ending {
    kLoaded,     // it loaded and has every symbol
    kRefused,    // the loader refused it: `loader` says why
    kMissing,    // it loaded but lacks `symbol`: `loader` says so
    kSignal,     // the child died of `code` (a signal) while loading
    kExit,       // the child called exit(`code`) while loading
    kTimeout,    // loading did not finish within the limit
    kNoProcess,  // no child could be started: `loader` says why
  };
  Ending ending = Ending::kLoaded;
  std::string loader;
  std::string symbol;
  int code = 0;
};

// dlopen()s `openPath` in a child and looks up each of `symbols` there.
LoadProbe probeLoad(const std::string &openPath, const std::vector<std::string> &symbols,
                    std::chrono::milliseconds limit);

}  // namespace udfhost
