#include "call_history.h"

#include <sys/mman.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string_view>

namespace udffuzz {

namespace {

constexpr std::string_view kMagic = "VESKCALLS1\n";

uint32_t lengthAt(const uint8_t *at) {
  uint32_t length;
  std::memcpy(&length, at, sizeof length);
  return length;
}

}  // namespace

void CallHistory::record(std::span<const uint8_t> input) {
  size_t need = sizeof(uint32_t) + input.size();
  if (need > kCapacity) return;
  if (used_ + need > kCapacity) {
    // Keep the records that start in the newer half.
    uint64_t at = 0;
    while (at < used_ && (at < used_ / 2 || used_ - at + need > kCapacity)) {
      at += sizeof(uint32_t) + lengthAt(bytes() + at);
      ++dropped_;
    }
    std::memmove(bytes(), bytes() + at, used_ - at);
    used_ -= at;
  }
  uint32_t length = static_cast<uint32_t>(input.size());
  std::memcpy(bytes() + used_, &length, sizeof length);
  if (!input.empty()) std::memcpy(bytes() + used_ + sizeof length, input.data(), input.size());
  used_ += need;
}

void CallHistory::clear() {
  used_ = 0;
  dropped_ = 0;
}

std::vector<std::string> CallHistory::inputs() const {
  std::vector<std::string> out;
  for (uint64_t at = 0; at + sizeof(uint32_t) <= used_;) {
    uint32_t length = lengthAt(bytes() + at);
    at += sizeof length;
    if (at + length > used_) break;
    out.emplace_back(reinterpret_cast<const char *>(bytes() + at), length);
    at += length;
  }
  return out;
}

CallHistory &callHistory() {
  static CallHistory *history = [] {
    size_t size = sizeof(CallHistory) + CallHistory::kCapacity;
    // Pages are taken only as inputs fill them.
    void *area = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (area == MAP_FAILED) throw std::bad_alloc();
    return new (area) CallHistory;
  }();
  return *history;
}

bool writeCalls(const std::string &path, std::span<const std::string> inputs) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << kMagic;
  for (const std::string &input : inputs) {
    uint32_t length = static_cast<uint32_t>(input.size());
    out.write(reinterpret_cast<const char *>(&length), sizeof length);
    out << input;
  }
  return static_cast<bool>(out.flush());
}

std::vector<std::string> readCalls(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error(path + ": cannot open the file of calls to replay");
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!std::string_view(bytes).starts_with(kMagic)) {
    throw std::runtime_error(path + ": not a file of calls to replay (the driver writes them as <finding>.calls)");
  }
  std::vector<std::string> inputs;
  size_t at = kMagic.size();
  while (at < bytes.size()) {
    uint32_t length;
    if (bytes.size() - at < sizeof length) throw std::runtime_error(path + ": the last call is cut short");
    std::memcpy(&length, bytes.data() + at, sizeof length);
    at += sizeof length;
    if (bytes.size() - at < length) throw std::runtime_error(path + ": the last call is cut short");
    inputs.push_back(bytes.substr(at, length));
    at += length;
  }
  return inputs;
}

}  // namespace udffuzz
