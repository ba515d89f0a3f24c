// The plug-in's own values (commands/fuzz_constants.h) for the engine: as a
// libFuzzer dictionary, each value as the bytes it takes in an input
// (block_bytes.h), and as seed inputs whose rows are made of them, since a
// dictionary entry holds at most 64 bytes and a JSON object of string keys
// and values in UCS-4 is longer than that.
#pragma once

#include <string>
#include <vector>

#include "commands/fuzz_constants.h"
#include "input/parse.h"

namespace udffuzz {

// The byte strings a value of the constants takes in an input, for each
// argument type: an integer's bytes at the column's width, a float's or
// double's, a string with its length byte (UCS-4 for nchar), a JSON value
// with its kind byte; at most 64 bytes each, without repeats.
std::vector<std::string> dictionaryEntries(const udfrun::FuzzConstants &constants,
                                           const std::vector<udfrun::ArgumentColumn> &columns);

// The entries in libFuzzer's dictionary format, one "..." a line.
std::string dictionaryText(const std::vector<std::string> &entries);

// Writes inputs whose rows are values drawn from the constants (the same
// seed every run) into `dir` as constants-N; returns how many.
int writeConstantSeeds(const udfrun::FuzzConstants &constants, const std::vector<udfrun::ArgumentColumn> &columns,
                       int32_t maxRows, const std::string &dir);

}  // namespace udffuzz
