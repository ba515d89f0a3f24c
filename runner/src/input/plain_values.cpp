#include "input/plain_values.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <span>

#include "input/verbatim.h"
#include "values/calendar.h"

namespace udfrun {

namespace {

template <typename T>
void appendBytes(udfhost::Column &column, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  column.appendFixed(std::span<const char>(bytes, sizeof(T)));
}

// Digits after an optional minus, no leading zero, no -0, and short enough
// to fit.
template <typename T>
bool appendPlainInteger(udfhost::Column &column, std::string_view s) {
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
  appendBytes(column, value);
  return true;
}

// The shortest decimal of the type's precision, without an exponent. Its
// digits as a whole number are exact in T, and so is the power of ten they
// are divided by: one correctly rounded division gives the value the
// decoder's from_chars reads.
template <typename T, int kDigits>
bool appendPlainDecimal(udfhost::Column &column, std::string_view s) {
  // Powers of ten exact in T: to 10^22 in a double, 10^10 in a float.
  constexpr int kExactPowers = std::is_same_v<T, double> ? 22 : 10;
  constexpr uint64_t kExactDigits = uint64_t{1} << std::numeric_limits<T>::digits;
  static constexpr T kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  size_t i = !s.empty() && s[0] == '-';
  uint64_t digits = 0;
  int fraction = -1;  // digits after the point; -1: no point
  size_t count = 0;
  for (; i < s.size(); ++i) {
    unsigned digit = static_cast<unsigned char>(s[i]) - static_cast<unsigned>('0');
    if (digit > 9) {
      if (s[i] != '.' || fraction >= 0) return false;
      fraction = 0;
      continue;
    }
    if (++count > 19) return false;
    digits = digits * 10 + digit;
    fraction += fraction >= 0;
  }
  if (fraction > kExactPowers || digits > kExactDigits || !isShortestDecimal(s, kDigits)) return false;
  T value = static_cast<T>(digits) / kPowers[fraction < 0 ? 0 : fraction];
  appendBytes(column, s[0] == '-' ? -value : value);
  return true;
}

// 2026-03-01T08:00:00.250Z, every field in its range.
bool appendPlainTimestamp(udfhost::Column &column, std::string_view s) {
  if (!isOutputTimestamp(s)) return false;
  auto number = [&](size_t at, size_t count) {
    int64_t n = 0;
    for (size_t k = at; k < at + count; ++k) n = n * 10 + (s[k] - '0');
    return n;
  };
  int64_t days = daysFromCivil(number(0, 4), static_cast<unsigned>(number(5, 2)), static_cast<unsigned>(number(8, 2)));
  int64_t seconds = (number(11, 2) * 60 + number(14, 2)) * 60 + number(17, 2);
  appendBytes(column, days * kMillisPerDay + seconds * 1000 + number(20, 3));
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
    default: return nullptr;
  }
}

}  // namespace udfrun
