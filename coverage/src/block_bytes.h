// The fuzzing engine's bytes as a block of the declared argument types, and a
// block back as such bytes (the seeds made from case files). The layout is
// plain so that the engine's comparison tracing can put a value it saw
// compared straight into place:
//
//   rows      2 bytes, little-endian, modulo maxRows + 1
//   flags     1 byte; bit 0: every value is preceded by a null marker
//   realloc   1 byte; k > 0 calls the block a second time with the k-th
//             realloc() inside the call failing
//   then row by row, argument by argument:
//     marker  1 byte, when flags bit 0 is set: odd is a null row
//     value   fixed-width types: their bytes, little-endian (bool: the low
//             bit; any NaN is the one udfrun reads from "nan")
//             varchar, binary, geometry: 1 length byte, then the bytes
//             nchar: 1 length byte (characters), then 4 bytes a character
//             (one that is no code point is left out)
//             json: 1 kind byte (null, bool, bigint, double, string, modulo
//             5), then the value as above
//             opaque fixed-width types: their width in bytes
//
// Bytes past the end read as zeros, so every input is a block. Lengths are
// folded into what the type declares. Every block this gives is one that
// udfrun reads back, value for value, from the text udfrun writes for it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "input/parse.h"
#include "udfhost/column.h"

namespace udffuzz {

struct DecodedBlock {
  udfhost::Block block{0, {}};
  int64_t failRealloc = 0;  // 0: no second call with a failing realloc()
};

// Throws std::bad_alloc.
DecodedBlock decodeBlock(std::span<const uint8_t> bytes, const std::vector<udfrun::ArgumentColumn> &columns,
                         int32_t maxRows);

// The bytes that decode to `block` (its columns of the declared types),
// values longer than the layout holds cut short. Throws std::bad_alloc.
std::string encodeBlock(const SUdfDataBlock &block, const std::vector<udfrun::ArgumentColumn> &columns,
                        int64_t failRealloc);

// The longest input that still makes a difference: a block of maxRows rows
// of the longest values, at most 4096 bytes (the engine's own default).
size_t longestInput(const std::vector<udfrun::ArgumentColumn> &columns, int32_t maxRows);

// An input of one row whose values are each a short run of one byte, a
// different byte for each argument: a start from which the engine can tell
// each value's place in the input by its bytes, and put a value it saw
// compared there.
std::string firstInput(const std::vector<udfrun::ArgumentColumn> &columns);

}  // namespace udffuzz
