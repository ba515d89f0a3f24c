#include "input/verbatim.h"

#include <cstdint>

#include "vesk.h"

namespace udfrun {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The CSV output quotes a text that holds a separator, a quote or a line end,
// and an empty text or the word NULL, which would read back as null.
bool csvQuotes(std::string_view text) {
  if (text.empty() || text == "NULL") return true;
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

// ISO 8601 as the output writes it: 2026-03-01T08:00:00.000Z, every field in
// its range (no leap second, which reads as the next minute).
bool isOutputTimestamp(std::string_view s) {
  if (s.size() != 24 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' || s[19] != '.' ||
      s[23] != 'Z') {
    return false;
  }
  int century = twoDigits(s, 0), yy = twoDigits(s, 2), month = twoDigits(s, 5), day = twoDigits(s, 8);
  int hour = twoDigits(s, 11), minute = twoDigits(s, 14), second = twoDigits(s, 17);
  int msHigh = twoDigits(s, 20);
  if (century < 0 || yy < 0 || msHigh < 0 || !isDigit(s[22])) return false;
  if (month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
      second > 59) {
    return false;
  }
  int year = century * 100 + yy;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return day <= kDays[month - 1] + (month == 2 && leap);
}

// JSON text (already parsed, so valid UTF-8 with its strings closed) that
// minifying leaves alone: no white space outside strings. UCS-4 gives every
// character back as it was.
bool isCompactJson(std::string_view s) {
  bool inString = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      return false;
    }
  }
  return true;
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
      // Arrays and objects are kept as their compact text.
      return !value.empty() && (value[0] == '{' || value[0] == '[') && isCompactJson(value) &&
             quoted == csvQuotes(value);
    default: return false;
  }
}

}  // namespace udfrun
