#include "output/progress.h"

#include <fmt/format.h>

namespace udfrun {

ProgressLine::ProgressLine(std::ostream &err, bool enabled, std::optional<uint64_t> totalBytes)
    : err_(err), enabled_(enabled), total_(totalBytes) {}

void ProgressLine::update(int64_t rows, uint64_t textBytes, uint64_t sourceBytes) {
  if (!enabled_) return;
  Clock::time_point now = Clock::now();
  double seconds = std::chrono::duration<double>(now - start_).count();
  if (seconds < 1.0 || now - last_ < std::chrono::milliseconds(250)) return;
  last_ = now;
  double mb = textBytes / 1e6;
  std::string text = fmt::format("udfrun: {} rows, {:.1f} MB, {:.1f} MB/s", rows, mb, mb / seconds);
  if (total_ && *total_ > 0) {
    double done = std::min(1.0, static_cast<double>(sourceBytes) / static_cast<double>(*total_));
    text += fmt::format(", {:.0f}%", done * 100);
    if (done > 0.01) {
      int left = static_cast<int>(seconds / done - seconds + 0.5);
      text += fmt::format(", {}:{:02} left", left / 60, left % 60);
    }
  }
  err_ << "\r\033[K" << text << std::flush;
  shown_ = true;
}

void ProgressLine::clear() {
  if (!shown_) return;
  err_ << "\r\033[K" << std::flush;
  shown_ = false;
}

}  // namespace udfrun
