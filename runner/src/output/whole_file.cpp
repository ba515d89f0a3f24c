#include "output/whole_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

namespace udfrun {

namespace {

// Fresh names tried before giving up: each a file of an earlier run.
constexpr int kFreshNames = 1000;

bool sameFile(const std::string &a, const std::string &b) {
  struct stat sa {}, sb {};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// "dir/crash.csv", n gives "dir/crash-n.csv"; a leading dot is no extension.
std::string freshName(const std::string &path, int n) {
  size_t base = path.rfind('/');
  base = base == std::string::npos ? 0 : base + 1;
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot <= base) dot = path.size();
  return fmt::format("{}-{}{}", path.substr(0, dot), n, path.substr(dot));
}

bool writeAll(int fd, const std::string &text) {
  for (size_t done = 0; done < text.size();) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Renames `from` to `to` unless `to` exists (EEXIST then).
int renameNew(const std::string &from, const std::string &to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without it: a hard link does not replace either.
  if (link(from.c_str(), to.c_str()) != 0) return errno;
  unlink(from.c_str());
  return 0;
}

}  // namespace

WrittenFile writeWholeFile(const std::string &path, const std::string &text, const WholeFileRule &rule) {
  WrittenFile written{path, 0};
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // Beside it, so that the rename stays on one file system; open() with
  // 0666 leaves the mode to the umask, as for any file written.
  std::string temporary;
  int fd = -1;
  for (int n = 0; fd < 0; ++n) {
    temporary = fmt::format("{}.{}.{}-{}.tmp", dir, base, getpid(), n);
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || n > kFreshNames)) {
      written.error = errno;
      return written;
    }
  }
  bool ok = writeAll(fd, text);
  int error = ok ? 0 : errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok) {
    written.keptInput = !rule.keep.empty() && sameFile(path, rule.keep);
    if (rule.replace && !written.keptInput) {
      error = rename(temporary.c_str(), path.c_str()) == 0 ? 0 : errno;
    } else {
      error = renameNew(temporary, path);
      for (int n = 1; error == EEXIST && n <= kFreshNames; ++n) {
        written.path = freshName(path, n);
        error = renameNew(temporary, written.path);
      }
    }
  }
  if (error != 0) {
    unlink(temporary.c_str());
    written = WrittenFile{path, error};
  }
  return written;
}

}  // namespace udfrun
