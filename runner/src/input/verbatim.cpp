#include "input/verbatim.h"

#include <cstdint>

#include "values/csv_field.h"
#include "values/json.h"
#include "vesk.h"

namespace udfrun {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The CSV output quotes a text that holds a separator, a quote or a line end,
// and an empty text or the word NULL, which would read back as null.
bool csvQuotes(std::string_view text) {
  if (readsAsNull(text)) return true;
  for (char c : text) {
    if (c == ',' || c == '"' || c == '\n' || c == '\r') return true;
  }
  return false;
}

// Decimal digits with an optional minus, no leading zero, and no "-0".
bool isPlainInteger(std::string_view s, bool isUnsigned) {
  size_t i = 0;
  if (!isUnsigned && i < s.size() && s[i] == '-') ++i;
  if (i == s.size() || (s[i] == '0' && s.size() > 1)) return false;
  for (; i < s.size(); ++i) {
    if (!isDigit(s[i])) return false;
  }
  return true;
}

// Whether std::to_chars writes the value of `s` as `s`: the shortest digits
// that read back as the value, laid out as fixed or exponent notation,
// whichever is shorter (fixed on a tie). Up to `maxDigits` significant
// digits, a decimal text is the shortest for its value (DBL_DIG, FLT_DIG),
// and up to that many integer digits its integer part is exact.
bool isShortestDecimal(std::string_view s, int maxDigits) {
  size_t i = 0;
  bool negative = i < s.size() && s[i] == '-';
  i += negative;
  size_t intStart = i;
  while (i < s.size() && isDigit(s[i])) ++i;
  size_t intLen = i - intStart;
  if (intLen == 0 || intLen > static_cast<size_t>(maxDigits) || (intLen > 1 && s[intStart] == '0')) return false;
  size_t fracStart = i, fracLen = 0;
  if (i < s.size()) {
    if (s[i] != '.') return false;
    fracStart = ++i;
    while (i < s.size() && isDigit(s[i])) ++i;
    fracLen = i - fracStart;
    if (i != s.size() || fracLen == 0 || s[i - 1] == '0') return false;
  }
  bool zeroInt = s[intStart] == '0';
  if (zeroInt && fracLen == 0) return true;  // "0", "-0"
  int significant, exponent;
  if (!zeroInt) {
    exponent = static_cast<int>(intLen) - 1;
    if (fracLen > 0) {
      significant = static_cast<int>(intLen + fracLen);
    } else {
      size_t last = intStart + intLen;
      while (s[last - 1] == '0') --last;
      significant = static_cast<int>(last - intStart);
    }
  } else {
    size_t first = fracStart;
    while (s[first] == '0') ++first;
    exponent = -static_cast<int>(first - fracStart) - 1;
    significant = static_cast<int>(s.size() - first);
  }
  if (significant > maxDigits) return false;
  int magnitude = exponent < 0 ? -exponent : exponent;
  size_t exponentLen = magnitude >= 100 ? 3 : 2;
  size_t scientificLen = negative + 1 + (significant > 1 ? static_cast<size_t>(significant) : 0) + 2 + exponentLen;
  return s.size() <= scientificLen;
}

int twoDigits(std::string_view s, size_t at) {
  if (!isDigit(s[at]) || !isDigit(s[at + 1])) return -1;
  return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

// The first 19 bytes of ISO 8601 as the output writes it,
// 2026-03-01T08:00:00, every field in its range (no leap second, which reads
// as the next minute).
bool isOutputDateTime(std::string_view s) {
  if (s.size() < 19 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return false;
  int century = twoDigits(s, 0), yy = twoDigits(s, 2), month = twoDigits(s, 5), day = twoDigits(s, 8);
  int hour = twoDigits(s, 11), minute = twoDigits(s, 14), second = twoDigits(s, 17);
  if (century < 0 || yy < 0) return false;
  if (month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
      second > 59) {
    return false;
  }
  int year = century * 100 + yy;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return day <= kDays[month - 1] + (month == 2 && leap);
}

}  // namespace

// ISO 8601 as the output writes it: 2026-03-01T08:00:00.000Z.
bool isOutputTimestamp(std::string_view s) {
  return s.size() == 24 && s[19] == '.' && isDigit(s[20]) && isDigit(s[21]) && isDigit(s[22]) && s[23] == 'Z' &&
         isOutputDateTime(s);
}

namespace {

// A timestamp in UTC with a fraction of other than three digits, or none:
// the bytes its output starts with, and the suffix (in kCopySuffixes) that
// completes it; 0 when the output is not that.
size_t timestampPrefix(std::string_view s, uint8_t &suffix) {
  if (s.size() < 20 || s.back() != 'Z' || !isOutputDateTime(s)) return 0;
  if (s.size() == 20) {
    suffix = 1;  // ".000Z"
    return 19;
  }
  size_t digits = s.size() - 21;  // after the point, before the Z
  if (s[19] != '.' || digits == 0) return 0;
  for (size_t i = 20; i < s.size() - 1; ++i) {
    if (!isDigit(s[i])) return 0;
  }
  if (digits < 3) {
    suffix = static_cast<uint8_t>(digits == 1 ? 2 : 3);  // "00Z", "0Z"
    return s.size() - 1;
  }
  suffix = 4;  // "Z": the digits past milliseconds are dropped
  return 23;
}

// A decimal with trailing zeros after its point (12.30, 5.0, 7.): the bytes
// the output writes when the rest is the shortest form; 0 otherwise.
size_t decimalPrefix(std::string_view s, int maxDigits) {
  size_t point = s.find('.');
  if (point == std::string_view::npos || point == 0) return 0;
  size_t end = s.size();
  while (end > point + 1 && s[end - 1] == '0') --end;
  if (end == point + 1) --end;  // no digit left after the point
  if (end == s.size()) return 0;
  return isShortestDecimal(s.substr(0, end), maxDigits) ? end : 0;
}

}  // namespace

bool fieldReadsBackAsWritten(const TypeSpec &type, std::string_view value, bool quoted) {
  const TypeRow *row = typeRowOf(type.code);
  switch (row ? row->form : Form::kNone) {
    case Form::kBool: return !quoted && (value == "true" || value == "false");
    case Form::kSigned: return !quoted && isPlainInteger(value, false);
    case Form::kUnsigned: return !quoted && isPlainInteger(value, true);
    // The shortest decimal of the float's precision reads back as written.
    case Form::kFloat:
      return !quoted && ((type.bytes == 4 && isShortestDecimal(value, 6)) ||
                         (type.bytes == 8 && isShortestDecimal(value, 15)));
    case Form::kTimestamp: return !quoted && isOutputTimestamp(value);
    // Unquoted, a value holds no byte that needs quotes and is neither empty
    // nor NULL (both would have read as null).
    case Form::kText: return !quoted || csvQuotes(value);
    case Form::kUcs4: {
      for (char c : value) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
      }
      return quoted == csvQuotes(value);
    }
    case Form::kJson:
      return jsonReadsBackAsWritten(value, quoted,
                                    !value.empty() && (value[0] == '{' || value[0] == '[') && isCompactJson(value));
    default: return false;
  }
}

bool jsonReadsBackAsWritten(std::string_view value, bool quoted, bool storedAsWritten) {
  // Arrays and objects are kept as their compact text.
  return storedAsWritten && quoted == csvQuotes(value);
}

FieldCopy fieldCopyOf(const TypeSpec &type, size_t start, size_t rawLength, std::string_view value, bool quoted,
                      bool null) {
  auto copy = [&](size_t from, size_t length, uint32_t suffix = 0) {
    return FieldCopy{start + from, static_cast<uint32_t>(length), suffix};
  };
  if (null) return copy(0, 0);  // the output writes nothing for a null
  if (fieldReadsBackAsWritten(type, value, quoted)) return copy(0, rawLength);
  const TypeRow *row = typeRowOf(type.code);
  switch (row ? row->form : Form::kNone) {
    case Form::kFloat: {
      if (quoted || (type.bytes != 4 && type.bytes != 8)) break;
      if (size_t n = decimalPrefix(value, type.bytes == 4 ? 6 : 15)) return copy(0, n);
      break;
    }
    case Form::kTimestamp: {
      uint8_t suffix = 0;
      if (!quoted) {
        if (size_t n = timestampPrefix(value, suffix)) return copy(0, n, suffix);
      }
      break;
    }
    case Form::kText:
      // Quoted without need: the content alone (it holds no quote).
      if (quoted && !csvQuotes(value)) return copy(1, value.size());
      break;
    case Form::kUcs4:
      if (quoted && !csvQuotes(value) && fieldReadsBackAsWritten(type, value, false)) return copy(1, value.size());
      break;
    case Form::kJson:
      if (!quoted && value == "null") return copy(0, rawLength);
      break;
    default: break;
  }
  return FieldCopy{};
}

}  // namespace udfrun
