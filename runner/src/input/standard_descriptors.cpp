#include "input/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace udfrun {

namespace {

bool g_closed[3] = {};

// A udfrun that runs itself again (with a sanitizer's runtime) finds the
// descriptors open on /dev/null: it learns which were closed from here.
constexpr const char *kClosedVariable = "UDFRUN_CLOSED_STANDARD_FDS";

}  // namespace

void claimStandardDescriptors() {
  const char *inherited = std::getenv(kClosedVariable);
  if (inherited != nullptr && std::getenv("UDFRUN_SANITIZER_PRELOADED") != nullptr) {
    for (int fd = 0; fd < 3; ++fd) g_closed[fd] = std::strchr(inherited, '0' + fd) != nullptr;
  }
  char closed[4] = {};
  int count = 0;
  for (int fd = 0; fd < 3; ++fd) {
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      // The lowest free number is this one: the open lands on it.
      int opened = open("/dev/null", O_RDWR);
      if (opened >= 0 && opened != fd) close(opened);
      g_closed[fd] = true;
    }
    if (g_closed[fd]) closed[count++] = static_cast<char>('0' + fd);
  }
  if (count > 0) setenv(kClosedVariable, closed, 1);
}

bool standardDescriptorWasClosed(int fd) { return fd >= 0 && fd < 3 && g_closed[fd]; }

}  // namespace udfrun
