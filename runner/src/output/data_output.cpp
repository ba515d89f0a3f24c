#include "output/data_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "input/standard_descriptors.h"

namespace udfrun {

namespace {
constexpr size_t kBufferBytes = 64 * 1024;
// Where a copy of the output goes: above what udfrun and a plug-in open.
constexpr int kHighCopyFrom = 512;
}

DataOutputBuffer::DataOutputBuffer(int fd) : fd_(fd), buffer_(kBufferBytes) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

DataOutputBuffer::~DataOutputBuffer() { close(); }

bool DataOutputBuffer::writeAll(const char *text, size_t n) {
  if (error_ != 0) return false;
  while (n > 0) {
    // A signal that arrives mid-write leaves a partial count or EINTR: the
    // rest is written, so that the output ends at the record boundary the
    // caller chose.
    ssize_t w = ::write(copy_ >= 0 ? copy_ : fd_, text, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    text += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool DataOutputBuffer::flushBuffer() {
  size_t n = static_cast<size_t>(pptr() - pbase());
  bool ok = writeAll(pbase(), n);
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return ok;
}

DataOutputBuffer::int_type DataOutputBuffer::overflow(int_type c) {
  if (!flushBuffer()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

std::streamsize DataOutputBuffer::xsputn(const char *text, std::streamsize n) {
  size_t size = static_cast<size_t>(n);
  if (size <= static_cast<size_t>(epptr() - pptr())) {
    std::memcpy(pptr(), text, size);
    pbump(static_cast<int>(size));
    return n;
  }
  // A block's text: past the buffer, straight to the descriptor.
  if (!flushBuffer() || !writeAll(text, size)) return 0;
  return n;
}

int DataOutputBuffer::sync() { return flushBuffer() ? 0 : -1; }

int DataOutputBuffer::writeThroughCopyAbove(int lowest) {
  if (fd_ >= 0 && copy_ < 0) copy_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, lowest);
  return copy_;
}

bool DataOutputBuffer::close() {
  if (fd_ < 0) return error_ == 0;
  bool ok = flushBuffer();
  // The copy first: a delayed write error shows at the last close.
  if (copy_ >= 0 && ::close(copy_) != 0 && errno != EINTR && error_ == 0) error_ = errno;
  if (::close(fd_) != 0 && errno != EINTR && error_ == 0) error_ = errno;
  fd_ = copy_ = -1;
  return ok && error_ == 0;
}

std::optional<int> takeStandardOutput(std::string &message) {
  // Closed at start, it is /dev/null now: still nowhere to write.
  bool closed = standardDescriptorWasClosed(STDOUT_FILENO);
  int fd = closed ? -1 : ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) {
    message = closed || errno == EBADF ? "standard output is closed: there is nowhere to write the results"
                                       : fmt::format("cannot take standard output: {}", std::strerror(errno));
    return std::nullopt;
  }
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  return fd;
}

int withStandardOutput(const std::function<int(std::ostream &out)> &command, std::ostream &err, int failedWrite,
                       bool inOrder) {
  std::string why;
  std::optional<int> data = takeStandardOutput(why);
  if (!data) {
    err << "udfrun: error: " << why << '\n';
    return failedWrite;
  }
  DataOutputBuffer buffer(*data);
  std::ostream out(&buffer);
  std::ostream *tied = inOrder ? err.tie(&out) : err.tie();
  int code = command(out);
  err.tie(tied);
  bool reported = !out;  // the command said why already
  if (!buffer.close() && !reported) {
    err << "udfrun: error: cannot write the output: " << outputFailure(out) << '\n';
    if (code == 0) code = failedWrite;
  }
  return code;
}

int outputDescriptor(const std::ostream &out) {
  auto *buffer = dynamic_cast<const DataOutputBuffer *>(out.rdbuf());
  return buffer ? buffer->fd() : -1;
}

int writeThroughHighCopy(std::ostream &out) {
  auto *buffer = dynamic_cast<DataOutputBuffer *>(out.rdbuf());
  return buffer ? buffer->writeThroughCopyAbove(kHighCopyFrom) : -1;
}

std::string outputFailure(const std::ostream &out) {
  if (auto *buffer = dynamic_cast<const DataOutputBuffer *>(out.rdbuf()); buffer && buffer->error() != 0) {
    return std::strerror(buffer->error());
  }
  return "the output stream failed";
}

}  // namespace udfrun
