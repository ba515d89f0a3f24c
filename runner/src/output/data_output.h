// Where the rows go: a descriptor of udfrun's own, taken from standard output
// at start. Standard output (fd 1) then points at the error stream, so that
// whatever a plug-in called inside udfrun prints, or a close(1), cannot mix
// into the data or lose it. Every write is checked, and so is the close.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace udfrun {

class DataOutputBuffer final : public std::streambuf {
 public:
  explicit DataOutputBuffer(int fd);
  ~DataOutputBuffer() override;
  DataOutputBuffer(const DataOutputBuffer &) = delete;
  DataOutputBuffer &operator=(const DataOutputBuffer &) = delete;

  // Flushes and closes the descriptor; false on a write or close error.
  bool close();
  // The errno of the first write or close that failed, or 0.
  int error() const { return error_; }
  // The descriptor taken from standard output; -1 once closed.
  int fd() const { return fd_; }
  // From here on, writes go through a copy of it numbered `lowest` or
  // above, out of reach of a plug-in that reuses the low numbers; -1 when
  // no copy could be made (writes stay on fd()). Closed with it.
  int writeThroughCopyAbove(int lowest);

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char *text, std::streamsize n) override;
  int sync() override;

 private:
  bool flushBuffer();
  bool writeAll(const char *text, size_t n);

  int fd_;
  int copy_ = -1;
  int error_ = 0;
  std::vector<char> buffer_;
};

// Takes standard output for the rows and points fd 1 at standard error.
// Nothing when standard output is closed: the message says so.
std::optional<int> takeStandardOutput(std::string &message);

// Why writing to `out` failed, for a message ("No space left on device").
std::string outputFailure(const std::ostream &out);

// The descriptor behind `out`, when it writes to one; -1 otherwise.
int outputDescriptor(const std::ostream &out);

// Makes `out` write through a copy of its descriptor far above the low
// numbers (DataOutputBuffer::writeThroughCopyAbove); the copy, or -1.
int writeThroughHighCopy(std::ostream &out);

// The one rule of every command: what it was asked for (run's and diff's
// rows, test's cases and totals, fuzz's findings and summary, bench's
// figures) goes to standard output, through a descriptor taken from it and
// checked on every write and at the close; messages go to `err`. Runs
// `command` on that stream and returns its status; a write that failed is
// said ("cannot write the output: ...") and turns success into
// `failedWrite`. A command that has said why already leaves the stream failed.
// With `inOrder` (a command that writes from one thread), `err` is tied to
// the stream, so that each message follows what was written before it.
int withStandardOutput(const std::function<int(std::ostream &out)> &command, std::ostream &err, int failedWrite,
                       bool inOrder);

}  // namespace udfrun
