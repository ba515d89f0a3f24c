// A quoted CSV field's content with its doubled quotes undone.
#pragma once

#include <cstddef>
#include <string_view>

namespace udfrun {

// Bytes past the undone text that undoDoubledQuotes may write: it stores
// whole chunks.
constexpr size_t kUndoOvershoot = 64;

// Writes `content` (a quoted field's bytes inside its quotes, whose quotes
// all come in adjacent pairs) to `out` with each pair made one quote, and
// returns the length written. `out` needs room for content.size() +
// kUndoOvershoot bytes.
size_t undoDoubledQuotes(std::string_view content, char *out);

// The two ways undoDoubledQuotes takes, so that tests hold each to the
// same answers whichever the machine picks: sixteen bytes at a time (every
// machine), and one 64-byte compress (false when the machine lacks it).
size_t undoDoubledQuotesBySixteen(std::string_view content, char *out);
bool undoDoubledQuotesByCompress(std::string_view content, char *out, size_t &length);

}  // namespace udfrun
