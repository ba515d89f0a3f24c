// The first stage on a thread of its own: the source's bytes (inflated, when
// gzip) are read ahead into a few chunks while the splitter cuts the ones
// before, so that decompression and the read calls are off its path.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "input/source.h"

namespace udfrun {

class ReadAheadSource final : public Source {
 public:
  // `inner` must outlive this. Until start(), reads go straight to it.
  explicit ReadAheadSource(Source &inner);
  ~ReadAheadSource() override;
  ReadAheadSource(const ReadAheadSource &) = delete;
  ReadAheadSource &operator=(const ReadAheadSource &) = delete;

  // Reads ahead from here on, on a thread of its own. Call it after the
  // worker processes are forked: a fork copies no thread, and a child would
  // hold a copy of whatever that thread had locked.
  void start();

  // What the inner source gave, in order; rethrows its SourceError (or
  // out-of-memory) where the splitter would have met it.
  size_t read(char *buffer, size_t size) override;
  size_t readAppend(std::string &text, size_t size) override;

  // Lets the read-ahead fill its window (up to a few seconds on a pipe
  // that stalls), stops it, then asks the inner source: damage within a
  // window's reach of where reading stopped is said whatever the timing.
  std::optional<std::string> gzipFault() override;

  // Ends the thread that reads ahead; nothing is read after it.
  void stop();

 private:
  void readAhead();
  // The next chunk into current_ once this one is handed out; false at the end.
  bool haveBytes();

  Source &inner_;
  std::mutex mutex_;
  std::condition_variable filled_, drained_;
  std::deque<std::string> chunks_;  // read, not yet handed out
  std::vector<std::string> spare_;  // handed out, for reuse
  std::string current_;             // being handed out
  size_t currentAt_ = 0;
  bool ended_ = false, stopping_ = false;
  std::exception_ptr error_;
  std::thread thread_;
};

}  // namespace udfrun
