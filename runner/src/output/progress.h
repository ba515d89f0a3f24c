// The progress line of a run on standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace udfrun {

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
