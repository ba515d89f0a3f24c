#include "input/read_ahead.h"

#include <chrono>
#include <cstring>
#include <new>

namespace udfrun {

namespace {

constexpr size_t kChunkBytes = 1u << 20;
constexpr size_t kChunksAhead = 4;
// How often a wait looks at cancel(), which cannot wake it.
constexpr std::chrono::milliseconds kCancelPoll{100};
// How long gzipFault() lets the read-ahead fill its window first: a pipe
// whose writer stalls gets no verdict after it.
constexpr std::chrono::seconds kWindowWait{2};

}  // namespace

ReadAheadSource::ReadAheadSource(Source &inner) : inner_(inner) { size_ = inner.size(); }

void ReadAheadSource::start() {
  if (!thread_.joinable()) thread_ = std::thread([this] { readAhead(); });
}

ReadAheadSource::~ReadAheadSource() { stop(); }

void ReadAheadSource::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  inner_.cancel();  // a read that waits for a pipe ends too
  drained_.notify_all();
  thread_.join();
}

std::optional<std::string> ReadAheadSource::gzipFault() {
  // Damage within the window read ahead is met whatever the timing: the
  // read-ahead reaches the window's end first (a pipe is read no further).
  if (thread_.joinable()) {
    std::unique_lock lock(mutex_);  // the thread's first read, and so inflates(), came before
    if (inner_.inflates()) {
      filled_.wait_for(lock, kWindowWait, [&] {
        return error_ || ended_ || stopping_ || chunks_.size() >= kChunksAhead;
      });
    }
  }
  stop();
  if (error_) {  // met already, ahead of what was handed out
    try {
      std::rethrow_exception(error_);
    } catch (const GzipError &e) {
      return std::string(e.what());
    } catch (...) {
      return std::nullopt;
    }
  }
  return inner_.gzipFault();
}

void ReadAheadSource::readAhead() {
  for (;;) {
    std::string chunk;
    {
      std::unique_lock lock(mutex_);
      drained_.wait(lock, [&] { return stopping_ || chunks_.size() < kChunksAhead; });
      if (stopping_) return;
      if (!spare_.empty()) {
        chunk = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    size_t n = 0;
    std::exception_ptr error;
    try {
      chunk.resize(kChunkBytes);  // a reused chunk is not cleared again
      n = inner_.read(chunk.data(), chunk.size());
      chunk.resize(n);
    } catch (...) {
      error = std::current_exception();
    }
    bytesRead_.store(inner_.bytesRead(), std::memory_order_relaxed);
    {
      std::lock_guard lock(mutex_);
      if (error) {
        error_ = error;
      } else if (n == 0) {
        ended_ = true;
      } else {
        chunks_.push_back(std::move(chunk));
      }
    }
    filled_.notify_all();
    if (error || n == 0) return;
  }
}

bool ReadAheadSource::haveBytes() {
  if (currentAt_ < current_.size()) return true;
  std::unique_lock lock(mutex_);
  while (chunks_.empty()) {
    if (error_) std::rethrow_exception(error_);
    if (ended_) return false;
    // The thread's own read is ended by stop(), which gzipFault() may
    // hold back until the window is read.
    if (cancelled_.load()) return false;
    filled_.wait_for(lock, kCancelPoll);
  }
  if (current_.capacity() >= kChunkBytes) spare_.push_back(std::move(current_));
  current_ = std::move(chunks_.front());
  chunks_.pop_front();
  currentAt_ = 0;
  drained_.notify_one();
  return true;
}

size_t ReadAheadSource::read(char *buffer, size_t size) {
  if (!thread_.joinable()) {
    if (cancelled_.load()) inner_.cancel();
    size_t n = inner_.read(buffer, size);
    bytesRead_.store(inner_.bytesRead(), std::memory_order_relaxed);
    return n;
  }
  if (!haveBytes()) return 0;
  size_t n = std::min(size, current_.size() - currentAt_);
  std::memcpy(buffer, current_.data() + currentAt_, n);
  currentAt_ += n;
  return n;
}

size_t ReadAheadSource::readAppend(std::string &text, size_t size) {
  if (!thread_.joinable()) return Source::readAppend(text, size);
  if (!haveBytes()) return 0;
  size_t n = std::min(size, current_.size() - currentAt_);
  text.append(current_, currentAt_, n);
  currentAt_ += n;
  return n;
}

}  // namespace udfrun
