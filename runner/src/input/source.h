// The first stage: the bytes of the input, from a file, a pipe or memory, in
// chunks. gzip data (a .gz file, or gzip on a pipe) is recognised by its
// first bytes and decompressed on the way.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace udfrun {

// The input cannot be opened or read, or its gzip data is corrupt. The
// message says what, without the file's name.
class SourceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The gzip data is damaged or cut short.
class GzipError : public SourceError {
 public:
  using SourceError::SourceError;
};

// A stop signal (SIGTERM, SIGINT, SIGHUP) came while opening or reading
// waited for input.
class SourceStopped : public SourceError {
 public:
  explicit SourceStopped(int signal);
  int signal() const { return signal_; }

 private:
  int signal_;
};

class Source {
 public:
  virtual ~Source() = default;
  // Reads up to `size` bytes of text into `buffer`; 0 at the end. Throws
  // SourceError. Called from one thread at a time.
  virtual size_t read(char *buffer, size_t size) = 0;
  // The same bytes appended to `text`; the number appended. A source that
  // holds them already copies them there without clearing the room first.
  // On a throw, `text` is as it was.
  virtual size_t readAppend(std::string &text, size_t size);

  // Bytes taken from the file or pipe so far (for gzip, compressed bytes);
  // may be read from any thread.
  uint64_t bytesRead() const { return bytesRead_.load(std::memory_order_relaxed); }
  // The size of the file when it is a regular file, in the same bytes.
  std::optional<uint64_t> size() const { return size_; }

  // Ends a read that waits for a pipe or a terminal, and every read after
  // it, as if the input ended there. Safe from any thread.
  void cancel() { cancelled_.store(true); }

  // After reading stopped early on bad text: the error the rest of a gzip
  // file holds, read to its end (damaged gzip data inflates to text that
  // looks bad before its check fails). Nothing for plain text, a pipe, or a
  // source whose own error was already thrown.
  virtual std::optional<std::string> gzipFault() { return std::nullopt; }
  // Whether the bytes read are inflated gzip; known once some were read.
  virtual bool inflates() const { return false; }

 protected:
  std::atomic<bool> cancelled_{false};
  std::atomic<uint64_t> bytesRead_{0};
  std::optional<uint64_t> size_;
};

// "-" is standard input. Throws SourceError when the file cannot be opened,
// SourceStopped when a stop signal comes while a FIFO waits for its writer.
std::unique_ptr<Source> openSource(const std::string &path);

// Text in memory, which must outlive the source; gzip is recognised too.
std::unique_ptr<Source> memorySource(std::string_view text);

}  // namespace udfrun
