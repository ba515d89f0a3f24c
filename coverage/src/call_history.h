// The inputs the engine's process called the function on since its set-up
// hook, in order: a finding that fails only after the calls before it is
// replayed from them. Kept in memory shared with the supervisor, which
// reads it after the engine's process ended, however it ended.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace udffuzz {

class CallHistory {
 public:
  // Adds one input before its call. When the record is full, the older
  // half is dropped (and counted): the newest calls are the ones a replay
  // needs first.
  void record(std::span<const uint8_t> input);
  // Forgets every input (before the engine's process starts).
  void clear();

  // The inputs kept, oldest first, and how many older ones were dropped.
  std::vector<std::string> inputs() const;
  int64_t dropped() const { return dropped_; }

  static constexpr size_t kCapacity = size_t{64} << 20;  // bytes of inputs and their lengths

 private:
  CallHistory() = default;
  friend CallHistory &callHistory();

  // The records follow the object in its mapping: kCapacity bytes of a
  // 4-byte length, then the input, each.
  uint8_t *bytes() { return reinterpret_cast<uint8_t *>(this + 1); }
  const uint8_t *bytes() const { return reinterpret_cast<const uint8_t *>(this + 1); }

  uint64_t used_ = 0;
  int64_t dropped_ = 0;
};

// The one record of this process, shared with the processes it forks after
// it was first reached.
CallHistory &callHistory();

// Inputs as a file the driver's --replay= reads, and back. writeCalls
// returns false when the file cannot be written; readCalls throws
// std::runtime_error for one that is not such a file.
bool writeCalls(const std::string &path, std::span<const std::string> inputs);
std::vector<std::string> readCalls(const std::string &path);

}  // namespace udffuzz
