#include "input/plain_values.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <span>

#include "input/verbatim.h"
#include <type_traits>
#include "values/calendar.h"
#include "values/csv_field.h"

namespace udfrun {

namespace {

// Digits after an optional minus, no leading zero, no -0, and short enough
// to fit.
template <typename T>
bool appendPlainInteger(udfhost::Column &column, const TypeSpec &, std::string_view s) {
  bool negative = !s.empty() && s[0] == '-';
  size_t digits = s.size() - negative;
  if (digits == 0 || digits > static_cast<size_t>(std::numeric_limits<T>::digits10) ||
      (s[negative] == '0' && s.size() > 1)) {
    return false;
  }
  T value = 0;
  for (size_t i = negative; i < s.size(); ++i) {
    unsigned digit = static_cast<unsigned char>(s[i]) - static_cast<unsigned>('0');
    if (digit > 9) return false;
    value = static_cast<T>(value * 10 + static_cast<T>(digit));
  }
  if (negative) value = static_cast<T>(-value);
  column.appendValue(value);
  return true;
}

// The shortest decimal of the type's precision (isShortestDecimal's test,
// made here in the same pass as the digits are read), without an exponent.
// Its digits as a whole number are exact in T, and so is the power of ten
// they are divided by: one correctly rounded division gives the value the
// decoder's from_chars reads.
template <typename T, int kDigits>
bool appendPlainDecimal(udfhost::Column &column, const TypeSpec &, std::string_view s) {
  // Powers of ten exact in T: to 10^22 in a double, 10^10 in a float.
  constexpr size_t kExactPowers = std::is_same_v<T, double> ? 22 : 10;
  static constexpr T kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const char *p = s.data(), *end = p + s.size();
  bool negative = p < end && *p == '-';
  p += negative;
  const char *intStart = p;
  uint64_t digits = 0;
  for (; p < end; ++p) {
    unsigned digit = static_cast<unsigned char>(*p) - static_cast<unsigned>('0');
    if (digit > 9) break;
    digits = digits * 10 + digit;
  }
  size_t intLen = static_cast<size_t>(p - intStart);
  if (intLen == 0 || intLen > static_cast<size_t>(kDigits) || (intLen > 1 && *intStart == '0')) return false;
  size_t fracLen = 0, leadingZeros = 0;
  int significant;
  if (p < end) {
    if (*p != '.') return false;
    const char *fracStart = ++p;
    for (; p < end; ++p) {
      unsigned digit = static_cast<unsigned char>(*p) - static_cast<unsigned>('0');
      if (digit > 9) return false;
      digits = digits * 10 + digit;
      leadingZeros += digits == 0;
    }
    fracLen = static_cast<size_t>(p - fracStart);
    if (fracLen == 0 || fracLen > kExactPowers || end[-1] == '0') return false;
    // With a whole part of 0, the digits after the zeros that follow the point.
    significant = static_cast<int>(digits == 0 ? 0 : *intStart == '0' ? fracLen - leadingZeros : intLen + fracLen);
  } else {
    if (digits == 0) {  // "0", "-0"
      column.appendValue(negative ? -T{0} : T{0});
      return true;
    }
    size_t trailing = 0;
    while (intStart[intLen - 1 - trailing] == '0') ++trailing;
    significant = static_cast<int>(intLen - trailing);
  }
  if (significant > kDigits) return false;
  // Fixed notation only where it is no longer than the exponent form, as
  // to_chars chooses: d.ddde±XX.
  int exponent = *intStart != '0' ? static_cast<int>(intLen) - 1 : -static_cast<int>(leadingZeros) - 1;
  int magnitude = exponent < 0 ? -exponent : exponent;
  size_t scientificLen = negative + 1 + (significant > 1 ? static_cast<size_t>(significant) : 0) + 2 +
                         (magnitude >= 100 ? 3 : 2);
  if (s.size() > scientificLen) return false;
  T value = static_cast<T>(digits) / kPowers[fracLen];
  column.appendValue(negative ? -value : value);
  return true;
}

// 2026-03-01T08:00:00.250Z, every field in its range.
bool appendPlainTimestamp(udfhost::Column &column, const TypeSpec &, std::string_view s) {
  if (!isOutputTimestamp(s)) return false;
  auto number = [&](size_t at, size_t count) {
    int64_t n = 0;
    for (size_t k = at; k < at + count; ++k) n = n * 10 + (s[k] - '0');
    return n;
  };
  int64_t days = daysFromCivil(number(0, 4), static_cast<unsigned>(number(5, 2)), static_cast<unsigned>(number(8, 2)));
  int64_t seconds = (number(11, 2) * 60 + number(14, 2)) * 60 + number(17, 2);
  column.appendValue(days * kMillisPerDay + seconds * 1000 + number(20, 3));
  return true;
}

// Text unquoted reads back as written (verbatim.cpp): any that is neither
// null nor too long for the type goes in as it is.
bool appendPlainText(udfhost::Column &column, const TypeSpec &type, std::string_view s) {
  if (s.size() > static_cast<size_t>(type.maxContent)) return false;
  // Null only when empty, NULL or with a space or tab at either end.
  auto space = [](char c) { return c == ' ' || c == '\t'; };
  if ((s.empty() || space(s.front()) || space(s.back()) || s.size() == 4) && readsAsNull(s)) return false;
  column.appendPrefixed(s);
  return true;
}

}  // namespace

PlainAppend plainAppendOf(const TypeSpec &type) {
  switch (type.code) {
    case TSDB_DATA_TYPE_INT: return type.bytes == 4 ? appendPlainInteger<int32_t> : nullptr;
    case TSDB_DATA_TYPE_BIGINT: return type.bytes == 8 ? appendPlainInteger<int64_t> : nullptr;
    case TSDB_DATA_TYPE_DOUBLE: return type.bytes == 8 ? appendPlainDecimal<double, 15> : nullptr;
    case TSDB_DATA_TYPE_FLOAT: return type.bytes == 4 ? appendPlainDecimal<float, 6> : nullptr;
    case TSDB_DATA_TYPE_TIMESTAMP: return type.bytes == 8 ? appendPlainTimestamp : nullptr;
    case TSDB_DATA_TYPE_VARCHAR: return appendPlainText;
    default: return nullptr;
  }
}

}  // namespace udfrun
