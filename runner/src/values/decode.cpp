#include "values/decode.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "values/quoted.h"
#include "values/calendar.h"
#include "values/unicode.h"

namespace udfrun {

namespace {

using std::invalid_argument;

std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A leading '+' is allowed, but only before a digit or a dot: from_chars
// takes no '+' of its own and would read "+-5" as -5.
bool dropPlus(std::string_view &s) {
  if (s.empty() || s.front() != '+') return true;
  s.remove_prefix(1);
  return !s.empty() && (std::isdigit(static_cast<unsigned char>(s.front())) || s.front() == '.' ||
                        s.front() == 'i' || s.front() == 'I' || s.front() == 'n' || s.front() == 'N');
}

template <typename T>
T parseInteger(std::string_view text, const char *typeName) {
  std::string_view s = trimSpaces(text);
  bool signOk = dropPlus(s);
  const auto outOfRange = [&] {
    return invalid_argument(fmt::format("'{}' is out of range for {} ({}..{})", quotedForMessage(text), typeName,
                                        std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
  };
  // from_chars takes no '-' for an unsigned type: a minus before digits is
  // out of range, unless the digits are all zeros, which make the number 0.
  if (std::is_unsigned_v<T> && signOk && s.size() > 1 && s.front() == '-' &&
      std::all_of(s.begin() + 1, s.end(), [](unsigned char c) { return std::isdigit(c); })) {
    if (std::all_of(s.begin() + 1, s.end(), [](char c) { return c == '0'; })) return T{0};
    throw outOfRange();
  }
  T value{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  bool whole = signOk && !s.empty() && end == s.data() + s.size();
  if (ec == std::errc::result_out_of_range && whole) throw outOfRange();
  if (!whole || ec != std::errc()) {
    throw invalid_argument(fmt::format("'{}' is not a whole number", quotedForMessage(text)));
  }
  return value;
}

template <typename T>
T parseFloat(std::string_view text, const char *typeName) {
  std::string_view s = trimSpaces(text);
  bool signOk = dropPlus(s);
  T value{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  bool whole = signOk && !s.empty() && end == s.data() + s.size();
  if (!whole || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    throw invalid_argument(fmt::format("'{}' is not a number", quotedForMessage(text)));
  }
  if (ec == std::errc::result_out_of_range) {
    // Too small in magnitude gives the nearest value, 0 or subnormal with its
    // sign, as strtod() and the json type read it; too large is an error.
    // from_chars has checked the syntax; the C locale reads it alike.
    std::string copy(s);
    T nearest = std::is_same_v<T, float> ? std::strtof(copy.c_str(), nullptr) : std::strtod(copy.c_str(), nullptr);
    if (std::isinf(nearest)) {
      throw invalid_argument(fmt::format("'{}' is out of range for {} (largest magnitude {})", quotedForMessage(text),
                                         typeName, std::numeric_limits<T>::max()));
    }
    return nearest;
  }
  return value;
}

bool parseBool(std::string_view text) {
  std::string_view s = trimSpaces(text);
  auto is = [&](std::string_view word) {
    return s.size() == word.size() &&
           std::equal(s.begin(), s.end(), word.begin(), [](char a, char b) { return std::tolower(a) == b; });
  };
  if (is("true") || is("1")) return true;
  if (is("false") || is("0")) return false;
  throw invalid_argument(fmt::format("'{}' is not a bool; write true or false", quotedForMessage(text)));
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Fixed-position digits of an ISO 8601 time; -1 when they are not digits.
int digitsAt(std::string_view s, size_t pos, size_t count) {
  if (pos + count > s.size()) return -1;
  int value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return -1;
    value = value * 10 + (s[i] - '0');
  }
  return value;
}

int64_t parseTimestamp(std::string_view text) {
  std::string_view s = trimSpaces(text);
  std::string_view digits = s.substr(!s.empty() && (s[0] == '-' || s[0] == '+'));
  if (!digits.empty() && std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return parseInteger<int64_t>(text, "timestamp");
  }
  const auto bad = [&] {
    return invalid_argument(fmt::format(
        "'{}' is not a timestamp; write milliseconds since the epoch or ISO 8601 like 2026-03-01T12:00:00.250Z",
        quotedForMessage(text)));
  };
  int year = digitsAt(s, 0, 4), month = digitsAt(s, 5, 2), day = digitsAt(s, 8, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1 || s[4] != '-' || s[7] != '-') throw bad();
  static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (day > kMonthDays[month - 1] + (month == 2 && isLeap(year))) throw bad();
  int64_t millis = daysFromCivil(year, month, day) * kMillisPerDay;
  size_t pos = 10;
  if (pos < s.size()) {
    if (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ') throw bad();
    // Seconds may be left out: 12:00 is 12:00:00.
    int hour = digitsAt(s, pos + 1, 2), minute = digitsAt(s, pos + 4, 2), second = 0;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || s[pos + 3] != ':') throw bad();
    pos += 6;
    if (pos < s.size() && s[pos] == ':') {
      second = digitsAt(s, pos + 1, 2);
      if (second < 0 || second > 60) throw bad();
      pos += 3;
      if (pos < s.size() && s[pos] == '.') {
        size_t start = ++pos;
        int64_t fraction = 0, scale = 1000;
        while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
          if (pos - start < 3) {
            fraction = fraction * 10 + (s[pos] - '0');
            scale /= 10;
          }
          ++pos;
        }
        if (pos == start) throw bad();
        millis += fraction * scale;
      }
    }
    millis += ((hour * 60 + minute) * 60 + second) * 1000LL;
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
      ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
      // +HH:MM, or +HH alone; the basic form +HHMM is refused.
      int hours = digitsAt(s, pos + 1, 2), minutes = 0;
      if (hours < 0 || hours > 23) throw bad();
      size_t next = pos + 3;
      if (next < s.size() && s[next] == ':') {
        minutes = digitsAt(s, next + 1, 2);
        if (minutes < 0 || minutes > 59) throw bad();
        next += 3;
      }
      int64_t offset = (hours * 60 + minutes) * 60000LL;
      millis += s[pos] == '+' ? -offset : offset;
      pos = next;
    }
  }
  if (pos != s.size()) throw bad();
  return millis;
}

int hexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends the bytes written as hex in `text` to `out`.
void appendHexBytes(std::string &out, std::string_view text) {
  std::string_view s = trimSpaces(text);
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
  if (s.size() % 2 != 0) {
    throw invalid_argument(fmt::format("'{}' is not hex bytes: odd number of digits", quotedForMessage(text)));
  }
  for (size_t i = 0; i < s.size(); i += 2) {
    int high = hexDigit(s[i]), low = hexDigit(s[i + 1]);
    if (high < 0 || low < 0) throw invalid_argument(fmt::format("'{}' is not hex bytes", quotedForMessage(text)));
    out.push_back(static_cast<char>(high * 16 + low));
  }
}

}  // namespace

void checkLength(size_t contentBytes, const TypeSpec &type, std::string_view what) {
  if (contentBytes > static_cast<size_t>(type.maxContent)) {
    bool nchar = type.code == TSDB_DATA_TYPE_NCHAR || type.code == TSDB_DATA_TYPE_JSON;
    throw invalid_argument(fmt::format(
        "{} is too long for {}: {} {}, at most {}{}", what, type.name, nchar ? contentBytes / 4 : contentBytes,
        nchar ? "characters" : "bytes", nchar ? type.maxContent / 4 : type.maxContent,
        type.code == TSDB_DATA_TYPE_JSON ? " (json text is stored 4 bytes a character, in at most 65535 bytes)" : ""));
  }
}

std::string &valueScratch() {
  thread_local std::string value;
  return value;
}

void beginPrefixed(std::string &value, size_t prefixAt) { value.resize(prefixAt + VARSTR_HEADER_SIZE); }

void endPrefixed(std::string &value, size_t prefixAt) {
  varDataSetLen(value.data() + prefixAt, value.size() - prefixAt - VARSTR_HEADER_SIZE);
}

void decodeNull(udfhost::Column &, const TypeSpec &, std::string_view text) {
  throw invalid_argument(fmt::format("'{}' in a null column, which holds only nulls", quotedForMessage(text)));
}

void decodeBool(udfhost::Column &column, const TypeSpec &, std::string_view text) {
  column.appendValue<int8_t>(parseBool(text));
}

template <typename T>
void decodeInteger(udfhost::Column &column, const TypeSpec &type, std::string_view text) {
  column.appendValue(parseInteger<T>(text, type.name.c_str()));
}
template void decodeInteger<int8_t>(udfhost::Column &, const TypeSpec &, std::string_view);
template void decodeInteger<int16_t>(udfhost::Column &, const TypeSpec &, std::string_view);
template void decodeInteger<int32_t>(udfhost::Column &, const TypeSpec &, std::string_view);
template void decodeInteger<int64_t>(udfhost::Column &, const TypeSpec &, std::string_view);
template void decodeInteger<uint8_t>(udfhost::Column &, const TypeSpec &, std::string_view);
template void decodeInteger<uint16_t>(udfhost::Column &, const TypeSpec &, std::string_view);
template void decodeInteger<uint32_t>(udfhost::Column &, const TypeSpec &, std::string_view);
template void decodeInteger<uint64_t>(udfhost::Column &, const TypeSpec &, std::string_view);

template <typename T>
void decodeFloat(udfhost::Column &column, const TypeSpec &type, std::string_view text) {
  column.appendValue(parseFloat<T>(text, type.name.c_str()));
}
template void decodeFloat<float>(udfhost::Column &, const TypeSpec &, std::string_view);
template void decodeFloat<double>(udfhost::Column &, const TypeSpec &, std::string_view);

void decodeTimestamp(udfhost::Column &column, const TypeSpec &, std::string_view text) {
  column.appendValue(parseTimestamp(text));
}

void decodeVarchar(udfhost::Column &column, const TypeSpec &type, std::string_view text) {
  checkLength(text.size(), type, "value");
  column.appendPrefixed(text);
}

void decodeNchar(udfhost::Column &column, const TypeSpec &type, std::string_view text) {
  std::string &value = valueScratch();
  value.clear();
  beginPrefixed(value, 0);
  appendUtf8AsUcs4(value, text);
  checkLength(value.size() - VARSTR_HEADER_SIZE, type, "value");
  endPrefixed(value, 0);
  column.appendEncoded(value);
}

void decodeGeometry(udfhost::Column &column, const TypeSpec &type, std::string_view text) {
  std::string &value = valueScratch();
  value.clear();
  beginPrefixed(value, 0);
  appendHexBytes(value, text);
  checkLength(value.size() - VARSTR_HEADER_SIZE, type, "value");
  endPrefixed(value, 0);
  column.appendEncoded(value);
}

void decodeOpaque(udfhost::Column &column, const TypeSpec &type, std::string_view text) {
  std::string &value = valueScratch();
  value.clear();
  appendHexBytes(value, text);
  if (value.size() > static_cast<size_t>(type.bytes)) {
    throw invalid_argument(
        fmt::format("'{}' is {} bytes, wider than {}", quotedForMessage(text), value.size(), type.name));
  }
  value.resize(type.bytes, '\0');
  column.appendFixed(value);
}

}  // namespace udfrun
