// Values of the plug-in's own for the fuzzers to try: the constants of its
// read-only data (udfhost/elf_constants.h), the values of its case files,
// and the entries of a dictionary of the author's (libFuzzer's format). A
// random draw almost never hits `v == 6.0625` or the key a function looks
// up; one of these values does at once.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "values/types.h"

namespace udfrun {

struct FuzzConstants {
  std::vector<double> reals;         // doubles, and floats widened
  std::vector<float> floats;         // floats, and doubles a float holds exactly
  std::vector<int64_t> integers;     // integers, and whole reals
  std::vector<std::string> strings;  // UTF-8 text: keys, names, string values
  // Case files' argument values, as written, with their column's type code.
  std::vector<std::pair<int16_t, std::string>> typed;

  bool empty() const { return reals.empty() && integers.empty() && strings.empty() && typed.empty(); }

  // A number (every list it fits), or a string.
  void addReal(double value);
  void addInteger(int64_t value);
  void addString(std::string_view text);
  // Text as a value: a number when it reads as one, else a string.
  void addText(std::string_view text);
};

// The constants of the plug-in's read-only data; a file that cannot be read
// as ELF adds none.
void addPluginConstants(FuzzConstants &constants, const std::string &pluginPath);

// The argument values of a case file: each as its column's type, and its
// numbers and strings (a JSON value's keys, strings and numbers too).
// Throws InputError, or std::invalid_argument for a file that cannot be read.
void addCaseFileConstants(FuzzConstants &constants, const std::string &path);

// The entries of a dictionary in libFuzzer's format: one quoted entry a
// line, optionally named (kw1="..."), escapes \\ \" and \xNN, # comments.
// Throws std::invalid_argument naming the file and line of a malformed entry.
void addDictionary(FuzzConstants &constants, const std::string &path);
std::vector<std::string> readDictionary(const std::string &path);

// A value of `type` made of the constants, as text the type reads (an
// integer or its neighbour, a real, a string, a JSON object of string keys
// and values, a case file's value), or nullopt when none fits the type.
std::optional<std::string> drawConstant(const FuzzConstants &constants, const TypeSpec &type,
                                        std::mt19937_64 &rng);

}  // namespace udfrun
