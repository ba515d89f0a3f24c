// The last stage: blocks' text back in input order, whatever order they were
// finished in, and the progress line.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>

namespace udfrun {

// Writes what one block produced once every block before it is written.
// Not thread-safe: the pipeline feeds it from one thread.
template <typename T>
class Reorder {
 public:
  void put(int64_t index, T item) { waiting_.emplace(index, std::move(item)); }
  // The next block in input order, when it has come.
  std::optional<T> take() {
    auto it = waiting_.find(next_);
    if (it == waiting_.end()) return std::nullopt;
    T item = std::move(it->second);
    waiting_.erase(it);
    ++next_;
    return item;
  }
  bool ready() const { return waiting_.count(next_) != 0; }
  int64_t next() const { return next_; }

 private:
  std::map<int64_t, T> waiting_;
  int64_t next_ = 0;
};

// A line on standard error that says how far a run has come, redrawn in
// place; only on a terminal, and only after the first second.
class ProgressLine {
 public:
  ProgressLine(std::ostream &err, bool enabled, std::optional<uint64_t> totalBytes);
  // Redraws at most a few times a second.
  void update(int64_t rows, uint64_t textBytes, uint64_t sourceBytes);
  // Removes the line, before other messages or at the end.
  void clear();

 private:
  using Clock = std::chrono::steady_clock;
  std::ostream &err_;
  bool enabled_;
  std::optional<uint64_t> total_;
  Clock::time_point start_ = Clock::now(), last_{};
  bool shown_ = false;
};

}  // namespace udfrun
