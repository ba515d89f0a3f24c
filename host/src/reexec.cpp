#include "udfhost/session.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "udfhost/elf.h"

namespace udfhost {

namespace {
// Set in the re-executed process, so that a runtime that still does not
// load cannot make udfrun run itself again and again.
constexpr const char *kMarker = "UDFRUN_SANITIZER_PRELOADED";
}  // namespace

void reexecWithSanitizerRuntime(const std::string &pluginPath, char **argv, std::ostream &err) {
  std::vector<std::string> missing = missingSanitizerRuntimes(pluginPath);
  if (missing.empty() || std::getenv(kMarker) != nullptr) {
    return;
  }
  // clang's runtimes are preloaded by name from their folder, put on the
  // library path: preloaded by full path, the loader would keep the name the
  // plug-in asks for as an allocation LeakSanitizer reports as a leak.
  std::string preload, folders;
  for (const std::string &runtime : missing) {
    std::string path = sanitizerRuntimePreload(pluginPath, runtime);
    if (path.empty()) {
      // Loading would fail all the same; the refusal names what to do.
      return;
    }
    if (size_t slash = path.find_last_of('/'); slash != std::string::npos) {
      if (!folders.empty()) folders += ':';
      folders += path.substr(0, slash);
    }
    if (!preload.empty()) preload += ':';
    preload += runtime;
  }
  err << "udfrun: " << pluginPath << " is built with a sanitizer; running again with LD_PRELOAD=" << preload
      << (folders.empty() ? "" : " LD_LIBRARY_PATH=" + folders) << std::endl;
  if (const char *earlier = std::getenv("LD_PRELOAD"); earlier != nullptr && *earlier != '\0') {
    preload += std::string(":") + earlier;
  }
  setenv("LD_PRELOAD", preload.c_str(), 1);
  if (!folders.empty()) {
    if (const char *earlier = std::getenv("LD_LIBRARY_PATH"); earlier != nullptr && *earlier != '\0') {
      folders += std::string(":") + earlier;
    }
    setenv("LD_LIBRARY_PATH", folders.c_str(), 1);
  }
  setenv(kMarker, "1", 1);
  execv("/proc/self/exe", argv);
  err << "udfrun: error: cannot run again with the sanitizer runtime: " << std::strerror(errno) << std::endl;
  unsetenv(kMarker);
}

}  // namespace udfhost
