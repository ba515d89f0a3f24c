// Fields whose input text is exactly what the CSV output writes for their
// value, so that a row made only of such fields can be copied to the output
// instead of formatted again from its decoded columns. The tests hold every
// accepted form to the formatter, and the checks lean the other way: a form
// they do not know goes through the formatter, never the copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "values/types.h"

namespace udfrun {

// `value` is the field's content (quotes removed and doubled quotes undone),
// `quoted` whether it was quoted; the field has already parsed as `type`.
bool fieldReadsBackAsWritten(const TypeSpec &type, std::string_view value, bool quoted);
// The same for a json field whose value decoding has found stored as written
// (decodeJsonAsWritten), so that the field's text is not read once more.
bool jsonReadsBackAsWritten(std::string_view value, bool quoted, bool storedAsWritten);

// ISO 8601 as the output writes it, 2026-03-01T08:00:00.000Z, every field
// in its range.
bool isOutputTimestamp(std::string_view s);

// What the CSV output writes for a field, when it is the input's bytes: a
// copy of `length` of them from `start`, then kCopySuffixes[suffix]. So a
// row is written field by field, formatting only the fields that need it,
// and the common forms other programs write (a timestamp without a fraction,
// a decimal with trailing zeros, a text quoted without need) cost a copy.
struct FieldCopy {
  static constexpr uint32_t kFormatted = UINT32_MAX;
  size_t start = 0;
  uint32_t length = kFormatted;  // kFormatted: the value is formatted again
  // Into kCopySuffixes. A whole word, so that no padding is left: a copy
  // then moves as two words, where a 13-byte one is moved as two
  // overlapping words that stall the load after it.
  uint32_t suffix = 0;
  bool formatted() const { return length == kFormatted; }
};
inline constexpr std::string_view kCopySuffixes[] = {"", ".000Z", "00Z", "0Z", "Z"};

// The copy for a field whose bytes in the text are `rawLength` from `start`
// (quotes included); `value` and `quoted` as for fieldReadsBackAsWritten,
// `null` when the field read as null.
FieldCopy fieldCopyOf(const TypeSpec &type, size_t start, size_t rawLength, std::string_view value, bool quoted,
                      bool null);

}  // namespace udfrun
