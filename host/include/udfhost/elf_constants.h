// The constants a plug-in's code compares with, as far as they sit in its
// read-only data: doubles, floats and integers the compiler keeps in
// .rodata (a `v == 2.5` loads its 2.5 from there), and its strings (a key
// passed to udfJsonFind, a name compared with strcmp). Read from the file's
// section headers without loading it. Immediates inside the code are not
// seen: an integer compared with `cmp $12345` leaves no trace here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace udfhost {

struct ElfConstants {
  // Each list in the file's order, without repeats, and at most kMaxEach long.
  std::vector<double> doubles;        // 8-byte words that read as short, finite, non-zero doubles
  std::vector<float> floats;          // 4-byte words that read as short, finite, non-zero floats
  std::vector<int64_t> integers;      // non-zero 4- and 8-byte words of the constant pools
  std::vector<std::string> strings;   // NUL-ended UTF-8 text, and UCS-4 runs as UTF-8
  static constexpr size_t kMaxEach = 512;
  bool empty() const { return doubles.empty() && floats.empty() && integers.empty() && strings.empty(); }
};

// The constants of a 64-bit little-endian ELF file's .rodata sections, or
// nullopt when the file cannot be read or is no such file.
std::optional<ElfConstants> readElfConstants(const std::string &path);

}  // namespace udfhost
