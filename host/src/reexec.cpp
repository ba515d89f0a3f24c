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
  std::string preload;
  for (const std::string &runtime : missing) {
    preload += (preload.empty() ? "" : ":") + runtime;
  }
  err << "udfrun: " << pluginPath << " is built with a sanitizer; running again with LD_PRELOAD=" << preload
      << std::endl;
  if (const char *earlier = std::getenv("LD_PRELOAD"); earlier != nullptr && *earlier != '\0') {
    preload += std::string(":") + earlier;
  }
  setenv("LD_PRELOAD", preload.c_str(), 1);
  setenv(kMarker, "1", 1);
  execv("/proc/self/exe", argv);
  err << "udfrun: error: cannot run again with the sanitizer runtime: " << std::strerror(errno) << std::endl;
  unsetenv(kMarker);
}

}  // namespace udfhost
