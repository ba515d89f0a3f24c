#include "input/source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <isa-l/igzip_lib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "input/standard_descriptors.h"
#include "input/stop_signals.h"

namespace udfrun {

size_t Source::readAppend(std::string &text, size_t size) {
  size_t had = text.size();
  text.resize(had + size);
  size_t n = 0;
  try {
    n = read(text.data() + had, size);
  } catch (...) {
    text.resize(had);
    throw;
  }
  text.resize(had + n);
  return n;
}

namespace {

constexpr size_t kRawChunk = 256 * 1024;
// Milliseconds a wait for a pipe lasts before it looks again at whether the
// run was cancelled or stopped by a signal.
constexpr int kWaitSlice = 100;

// A FIFO's open() waits for a writer, and a signal handler installed with
// SA_RESTART would not end that wait: opened without waiting, then waited
// for in slices until a writer has come (and written, or gone again).
int openFifo(const std::string &path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw SourceError(fmt::format("cannot open input file: {}", std::strerror(errno)));
  for (;;) {
    if (int sig = StopSignals::received()) {
      ::close(fd);
      throw SourceStopped(sig);
    }
    pollfd ready{fd, POLLIN, 0};
    int n = ::poll(&ready, 1, kWaitSlice);
    if (n > 0) break;
    if (n < 0 && errno != EINTR) break;
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// Where the raw bytes come from.
class RawInput {
 public:
  virtual ~RawInput() = default;
  virtual size_t read(char *buffer, size_t size) = 0;
};

class FdInput final : public RawInput {
 public:
  FdInput(int fd, bool owned, const std::atomic<bool> &cancelled) : fd_(fd), owned_(owned), cancelled_(cancelled) {
    struct stat info {};
    waits_ = ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode);
    if (!waits_) {
      off_t at = ::lseek(fd, 0, SEEK_CUR);
      if (at >= 0 && at <= info.st_size) expected_ = static_cast<uint64_t>(info.st_size - at);
    }
  }
  ~FdInput() override {
    if (owned_) ::close(fd_);
  }
  size_t read(char *buffer, size_t size) override {
    // A pipe or a terminal may hold back data for ever: wait in slices, so
    // that a run that has ended need not wait for the writer at the other end.
    while (waits_) {
      if (cancelled_.load()) return 0;
      if (int sig = StopSignals::received()) throw SourceStopped(sig);
      pollfd ready{fd_, POLLIN, 0};
      int n = ::poll(&ready, 1, kWaitSlice);
      if (n > 0) break;
      if (n < 0 && errno != EINTR) break;
    }
    if (cancelled_.load()) return 0;
    for (;;) {
      ssize_t n = ::read(fd_, buffer, size);
      if (n > 0) {
        taken_ += static_cast<uint64_t>(n);
        return static_cast<size_t>(n);
      }
      if (n == 0) {
        // A file cut short under udfrun (truncated, or rewritten) would pass
        // for a shorter input, its last value cut too: refused.
        if (expected_ && taken_ < *expected_) {
          throw SourceError(fmt::format("the file shrank while it was read: it had {} bytes, and ended after {}",
                                        *expected_, taken_));
        }
        return 0;
      }
      if (errno != EINTR) throw SourceError(fmt::format("cannot read input: {}", std::strerror(errno)));
    }
  }

 private:
  int fd_;
  bool owned_;
  const std::atomic<bool> &cancelled_;
  bool waits_ = false;
  std::optional<uint64_t> expected_;  // a regular file's bytes from where reading starts
  uint64_t taken_ = 0;
};

class MemoryInput final : public RawInput {
 public:
  explicit MemoryInput(std::string_view text) : text_(text) {}
  size_t read(char *buffer, size_t size) override {
    size_t n = std::min(size, text_.size());
    std::memcpy(buffer, text_.data(), n);
    text_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view text_;
};

// Plain text passes through; gzip is inflated, member after member, as gzip
// itself reads concatenated files.
class StreamSource final : public Source {
 public:
  StreamSource(std::unique_ptr<RawInput> input, std::optional<uint64_t> size) : input_(std::move(input)) {
    size_ = size;
  }
  StreamSource(int fd, bool owned, std::optional<uint64_t> size)
      : input_(std::make_unique<FdInput>(fd, owned, cancelled_)) {
    size_ = size;
  }
  size_t read(char *buffer, size_t size) override {
    try {
      return readText(buffer, size);
    } catch (const SourceError &) {
      failed_ = true;
      throw;
    }
  }

  std::optional<std::string> gzipFault() override {
    if (!gzip_ || failed_ || ended_ || !size_) return std::nullopt;
    cancelled_.store(false);
    std::vector<char> sink(kRawChunk);
    try {
      while (inflateInto(sink.data(), sink.size()) > 0) {
      }
    } catch (const GzipError &e) {
      failed_ = true;
      return e.what();
    } catch (const SourceError &) {
      failed_ = true;
    }
    return std::nullopt;
  }

  bool inflates() const override { return gzip_; }

 private:
  size_t readText(char *buffer, size_t size) {
    if (!started_) start();
    if (!gzip_) {
      if (pending_ < raw_.size()) {
        size_t n = std::min(size, raw_.size() - pending_);
        std::memcpy(buffer, raw_.data() + pending_, n);
        pending_ += n;
        return n;
      }
      size_t n = input_->read(buffer, size);
      bytesRead_.fetch_add(n, std::memory_order_relaxed);
      return n;
    }
    return inflateInto(buffer, size);
  }

  size_t fillRaw() {
    raw_.resize(kRawChunk);
    size_t n = input_->read(raw_.data(), raw_.size());
    raw_.resize(n);
    bytesRead_.fetch_add(n, std::memory_order_relaxed);
    return n;
  }

  void start() {
    started_ = true;
    // Two bytes tell gzip from text; a pipe may hand over fewer at first.
    raw_.resize(kRawChunk);
    size_t have = 0;
    while (have < 2) {
      size_t n = input_->read(raw_.data() + have, raw_.size() - have);
      if (n == 0) break;
      have += n;
    }
    raw_.resize(have);
    bytesRead_.fetch_add(have, std::memory_order_relaxed);
    gzip_ = have >= 2 && static_cast<unsigned char>(raw_[0]) == 0x1f && static_cast<unsigned char>(raw_[1]) == 0x8b;
    if (!gzip_) return;
    stream_ = std::make_unique<inflate_state>();
    isal_inflate_init(stream_.get());
    stream_->crc_flag = ISAL_GZIP;  // the header read, the CRC and length checked
    stream_->next_in = reinterpret_cast<uint8_t *>(raw_.data());
    stream_->avail_in = static_cast<uint32_t>(raw_.size());
  }

  size_t inflateInto(char *buffer, size_t size) {
    if (ended_) return 0;
    inflate_state &stream = *stream_;
    stream.next_out = reinterpret_cast<uint8_t *>(buffer);
    stream.avail_out = static_cast<uint32_t>(std::min<size_t>(size, UINT32_MAX));
    while (stream.avail_out > 0) {
      if (stream.avail_in == 0) {
        if (fillRaw() == 0) {
          if (cancelled_.load()) break;  // not the end of the data: no verdict on it
          if (!memberEnded_) throw GzipError("gzip data is truncated");
          ended_ = true;
          break;
        }
        stream.next_in = reinterpret_cast<uint8_t *>(raw_.data());
        stream.avail_in = static_cast<uint32_t>(raw_.size());
      }
      if (memberEnded_) {
        // Zeros after the last member are padding (tape blocks, disk images),
        // which gzip itself accepts; anything else must be another member.
        if (padding_ || *stream.next_in == 0) {
          padding_ = true;
          while (stream.avail_in > 0 && *stream.next_in == 0) {
            ++stream.next_in;
            --stream.avail_in;
          }
          if (stream.avail_in == 0) continue;
          throw GzipError("corrupt gzip data: bytes other than zeros in the padding after the last member");
        }
        nextMember();
      }
      checkMagic();
      int code = isal_inflate(&stream);
      if (code != ISAL_DECOMP_OK && code != ISAL_END_INPUT) {
        throw GzipError(fmt::format("corrupt gzip data: {}", inflateFault(code)));
      }
      if (stream.block_state == ISAL_BLOCK_FINISH) memberEnded_ = true;
    }
    return std::min<size_t>(size, UINT32_MAX) - stream.avail_out;
  }

  // A reset clears more than the member's state: the buffers in hand and the
  // wrapper to expect are set again.
  void nextMember() {
    inflate_state &stream = *stream_;
    uint8_t *in = stream.next_in, *out = stream.next_out;
    uint32_t inLeft = stream.avail_in, outLeft = stream.avail_out;
    isal_inflate_reset(&stream);
    stream.crc_flag = ISAL_GZIP;
    stream.next_in = in;
    stream.avail_in = inLeft;
    stream.next_out = out;
    stream.avail_out = outLeft;
    memberEnded_ = false;
    magicChecked_ = 0;
  }

  // Text after a member is refused by its first bytes, as gzip does: the
  // inflater would wait for a whole header and call a short tail truncated.
  void checkMagic() {
    static constexpr unsigned char kMagic[2] = {0x1f, 0x8b};
    for (uint32_t i = 0; magicChecked_ < 2 && i < stream_->avail_in; ++i, ++magicChecked_) {
      if (stream_->next_in[i] != kMagic[magicChecked_]) throw GzipError("corrupt gzip data: incorrect header check");
    }
  }

  static const char *inflateFault(int code) {
    switch (code) {
      case ISAL_INCORRECT_CHECKSUM: return "incorrect data check";
      case ISAL_INVALID_WRAPPER: return "incorrect header check";
      case ISAL_UNSUPPORTED_METHOD: return "unknown compression method";
      case ISAL_INVALID_BLOCK: return "invalid block";
      case ISAL_INVALID_SYMBOL: return "invalid code";
      case ISAL_INVALID_LOOKBACK: return "invalid distance too far back";
      default: return "unreadable";
    }
  }

  std::unique_ptr<RawInput> input_;
  std::vector<char> raw_;
  size_t pending_ = 0;  // plain text: bytes of raw_ already handed out
  bool started_ = false;
  bool gzip_ = false;
  bool memberEnded_ = false;
  bool ended_ = false;
  bool padding_ = false;  // zeros after the last member
  int magicChecked_ = 2;  // bytes of the member's magic checked (the first member's by start())
  bool failed_ = false;   // a SourceError was thrown
  std::unique_ptr<inflate_state> stream_;  // gzip only: 85 KiB of tables and window
};

}  // namespace

SourceStopped::SourceStopped(int signal)
    : SourceError(fmt::format("stopped by signal {} ({}) while waiting for the input", signal, strsignal(signal))),
      signal_(signal) {}

std::unique_ptr<Source> openSource(const std::string &path) {
  if (path == "-") {
    if (standardDescriptorWasClosed(STDIN_FILENO)) throw SourceError("standard input is closed: there is no input to read");
    return std::make_unique<StreamSource>(STDIN_FILENO, false, std::nullopt);
  }
  struct stat named {};
  bool fifo = ::stat(path.c_str(), &named) == 0 && S_ISFIFO(named.st_mode);
  int fd = fifo ? openFifo(path) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw SourceError(fmt::format("cannot open input file: {}", std::strerror(errno)));
  struct stat info {};
  std::optional<uint64_t> size;
  if (::fstat(fd, &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      ::close(fd);
      throw SourceError("cannot open input file: it is a directory");
    }
    if (S_ISREG(info.st_mode)) size = static_cast<uint64_t>(info.st_size);
  }
#ifdef POSIX_FADV_SEQUENTIAL
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  return std::make_unique<StreamSource>(fd, true, size);
}

std::unique_ptr<Source> memorySource(std::string_view text) {
  return std::make_unique<StreamSource>(std::make_unique<MemoryInput>(text), text.size());
}

}  // namespace udfrun
