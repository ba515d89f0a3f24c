#include "values/values.h"

#include <simdjson.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "input/input_error.h"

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
  if (std::is_unsigned_v<T> && signOk && s.size() > 1 && s.front() == '-' &&
      std::all_of(s.begin() + 1, s.end(), [](unsigned char c) { return std::isdigit(c); })) {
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
  if (ec == std::errc::result_out_of_range && whole) {
    throw invalid_argument(fmt::format("'{}' is out of range for {}", quotedForMessage(text), typeName));
  }
  if (!whole || ec != std::errc()) {
    throw invalid_argument(fmt::format("'{}' is not a number", quotedForMessage(text)));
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

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
constexpr int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t &y, unsigned &m, unsigned &d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

constexpr int64_t kMillisPerDay = 86400000;
// Years 0 to 9999 print as dates; other times as their milliseconds.
constexpr int64_t kFirstDateMillis = daysFromCivil(0, 1, 1) * kMillisPerDay;
constexpr int64_t kLastDateMillis = daysFromCivil(10000, 1, 1) * kMillisPerDay - 1;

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
    if (s[pos] != 'T' && s[pos] != ' ') throw bad();
    int hour = digitsAt(s, pos + 1, 2), minute = digitsAt(s, pos + 4, 2), second = digitsAt(s, pos + 7, 2);
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60 || s[pos + 3] != ':' ||
        s[pos + 6] != ':') {
      throw bad();
    }
    millis += ((hour * 60 + minute) * 60 + second) * 1000LL;
    pos += 9;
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
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
      ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
      int hours = digitsAt(s, pos + 1, 2), minutes = digitsAt(s, pos + 4, 2);
      if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || pos + 3 >= s.size() || s[pos + 3] != ':') {
        throw bad();
      }
      int64_t offset = (hours * 60 + minutes) * 60000LL;
      millis += s[pos] == '+' ? -offset : offset;
      pos += 6;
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

void appendHexText(std::string &out, const char *data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  size_t at = out.size();
  out.resize(at + 2 + 2 * size);
  char *p = out.data() + at;
  *p++ = '0';
  *p++ = 'x';
  for (size_t i = 0; i < size; ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    *p++ = kDigits[c >> 4];
    *p++ = kDigits[c & 15];
  }
}

void checkLength(size_t contentBytes, const TypeSpec &type, std::string_view what) {
  if (contentBytes > static_cast<size_t>(type.maxContent)) {
    bool nchar = type.code == TSDB_DATA_TYPE_NCHAR || type.code == TSDB_DATA_TYPE_JSON;
    throw invalid_argument(fmt::format("{} is too long for {}: {} {}, at most {}", what, type.name,
                                       nchar ? contentBytes / 4 : contentBytes, nchar ? "characters" : "bytes",
                                       nchar ? type.maxContent / 4 : type.maxContent));
  }
}

// Each thread encodes its values in a buffer of its own, reused from value to
// value: no allocation per value once it has grown.
struct Scratch {
  std::string value;   // the encoded value handed to the column
  std::string text;    // JSON: padded input, then its compact form
  simdjson::dom::parser parser;
  bool parserReady = false;
};

Scratch &scratch() {
  thread_local Scratch s;
  return s;
}

// Starts `value` as a length-prefixed value whose content follows.
void beginPrefixed(std::string &value, size_t prefixAt) {
  value.resize(prefixAt + VARSTR_HEADER_SIZE);
}
void endPrefixed(std::string &value, size_t prefixAt) {
  varDataSetLen(value.data() + prefixAt, value.size() - prefixAt - VARSTR_HEADER_SIZE);
}

// Copies valid JSON text without the whitespace outside strings; returns the
// deepest nesting of arrays and objects.
int minifyJson(std::string_view text, std::string &out) {
  int depth = 0, deepest = 0;
  out.resize(text.size());
  char *p = out.data();
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case ' ': case '\t': case '\n': case '\r': continue;
      case '[': case '{': deepest = std::max(deepest, ++depth); break;
      case ']': case '}': --depth; break;
      case '"': {
        *p++ = c;
        for (++i; i < text.size() && text[i] != '"'; ++i) {
          if (text[i] == '\\' && i + 1 < text.size()) *p++ = text[i++];
          *p++ = text[i];
        }
        if (i < text.size()) *p++ = '"';
        continue;
      }
      default: break;
    }
    *p++ = c;
  }
  out.resize(p - out.data());
  return deepest;
}

std::string depthMessage() { return fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth); }

// A document simdjson refuses for a number it cannot hold (a whole number
// beyond 64 bits, which JSON allows) goes to a parser that turns such numbers
// into doubles, as a JSON number too large for bigint is stored.
void encodeJsonSlowly(std::string_view text, const TypeSpec &type, std::string &value) {
  Scratch &s = scratch();
  // That parser takes a NUL for the end of the text and would accept "1\0x".
  if (std::memchr(text.data(), '\0', text.size())) throw invalid_argument("invalid JSON: a NUL byte outside a string");
  if (minifyJson(text, s.text) > kMaxJsonDepth) throw invalid_argument(depthMessage());
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception &e) {  // syntax errors, and numbers no double can hold
    std::string reason = e.what();
    if (size_t tag = reason.find("] "); reason.starts_with('[') && tag != std::string::npos) reason.erase(0, tag + 2);
    if (size_t colon = reason.find(": "); colon != std::string::npos) reason = reason.substr(colon + 2);
    throw invalid_argument(fmt::format("invalid JSON: {}", quotedForMessage(reason, 200)));
  }
  if (doc.is_number()) {
    double d = doc.get<double>();
    value.push_back(TSDB_DATA_TYPE_DOUBLE);
    value.append(reinterpret_cast<const char *>(&d), 8);
    return;
  }
  // Only numbers send a document here, so the rest is an array or object.
  value.push_back(TSDB_DATA_TYPE_NCHAR);
  size_t prefixAt = value.size();
  beginPrefixed(value, prefixAt);
  appendUtf8AsUcs4(value, s.text);
  checkLength(value.size() - prefixAt - VARSTR_HEADER_SIZE, type, "JSON value");
  endPrefixed(value, prefixAt);
}

std::string jsonErrorText(simdjson::error_code code) {
  switch (code) {
    case simdjson::EMPTY: return "no value";
    case simdjson::UTF8_ERROR: return "invalid UTF-8";
    case simdjson::UNCLOSED_STRING: return "a string is never closed";
    case simdjson::STRING_ERROR: return "a string holds a bad escape";
    case simdjson::UNESCAPED_CHARS: return "a string holds a control character that must be escaped";
    case simdjson::T_ATOM_ERROR: case simdjson::F_ATOM_ERROR: case simdjson::N_ATOM_ERROR:
      return "a word that is not true, false or null";
    case simdjson::TAPE_ERROR:
      return "unexpected character (a missing or extra comma, colon, bracket or brace, or text after the value)";
    default: return simdjson::error_message(code);
  }
}

// The JSON value's encoding: a tag byte, then the tag's value.
void encodeJson(std::string_view text, const TypeSpec &type, std::string &value) {
  Scratch &s = scratch();
  if (!s.parserReady) {
    // The parser counts a value inside the innermost array as a level too.
    if (s.parser.allocate(4096, kMaxJsonDepth + 1) != simdjson::SUCCESS) throw std::bad_alloc();
    s.parserReady = true;
  }
  s.text.assign(text);
  s.text.append(simdjson::SIMDJSON_PADDING, '\0');
  simdjson::dom::element doc;
  simdjson::error_code error = s.parser.parse(s.text.data(), text.size(), false).get(doc);
  if (error == simdjson::NUMBER_ERROR) {
    encodeJsonSlowly(text, type, value);
    return;
  }
  if (error == simdjson::DEPTH_ERROR) throw invalid_argument(depthMessage());
  if (error == simdjson::MEMALLOC || error == simdjson::CAPACITY) throw std::bad_alloc();
  if (error) throw invalid_argument("invalid JSON: " + jsonErrorText(error));
  switch (doc.type()) {
    case simdjson::dom::element_type::NULL_VALUE:
      value.push_back(TSDB_DATA_TYPE_NULL);
      return;
    case simdjson::dom::element_type::BOOL:
      value.push_back(TSDB_DATA_TYPE_BOOL);
      value.push_back(static_cast<char>(doc.get_bool().value_unsafe()));
      return;
    case simdjson::dom::element_type::INT64: {
      int64_t n = doc.get_int64().value_unsafe();
      value.push_back(TSDB_DATA_TYPE_BIGINT);
      value.append(reinterpret_cast<const char *>(&n), 8);
      return;
    }
    case simdjson::dom::element_type::UINT64:  // too big for a bigint: a double
    case simdjson::dom::element_type::DOUBLE: {
      double d = doc.type() == simdjson::dom::element_type::UINT64
                     ? static_cast<double>(doc.get_uint64().value_unsafe())
                     : doc.get_double().value_unsafe();
      value.push_back(TSDB_DATA_TYPE_DOUBLE);
      value.append(reinterpret_cast<const char *>(&d), 8);
      return;
    }
    case simdjson::dom::element_type::STRING: {
      value.push_back(TSDB_DATA_TYPE_NCHAR);
      size_t prefixAt = value.size();
      beginPrefixed(value, prefixAt);
      appendUtf8AsUcs4(value, doc.get_string().value_unsafe());
      checkLength(value.size() - prefixAt - VARSTR_HEADER_SIZE, type, "JSON string");
      endPrefixed(value, prefixAt);
      return;
    }
    case simdjson::dom::element_type::ARRAY:
    case simdjson::dom::element_type::OBJECT: {
      std::string compact;
      compact.swap(s.text);
      int deepest = minifyJson(text, compact);
      compact.swap(s.text);
      if (deepest > kMaxJsonDepth) throw invalid_argument(depthMessage());
      value.push_back(TSDB_DATA_TYPE_NCHAR);
      size_t prefixAt = value.size();
      beginPrefixed(value, prefixAt);
      appendUtf8AsUcs4(value, s.text);
      checkLength(value.size() - prefixAt - VARSTR_HEADER_SIZE, type, "JSON value");
      endPrefixed(value, prefixAt);
      return;
    }
  }
}

template <typename T>
void appendFixedValue(udfhost::Column &column, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  column.appendFixed(std::span<const char>(bytes, sizeof(T)));
}

template <typename T>
T readFixed(const SUdfColumn &column, int32_t row) {
  T value;
  std::memcpy(&value, udfColDataGetData(&column, row), sizeof(T));
  return value;
}

template <typename T>
void appendNumber(std::string &out, T value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, ec == std::errc() ? end : buffer);
}

// Shortest text that reads back as the same value.
template <typename T>
void appendFloat(std::string &out, T value, bool json) {
  if (json && !std::isfinite(value)) {
    out += std::isnan(value) ? "\"NaN\"" : value > 0 ? "\"Infinity\"" : "\"-Infinity\"";
    return;
  }
  appendNumber(out, value);
}

void appendTimestamp(std::string &out, int64_t millis) {
  if (millis < kFirstDateMillis || millis > kLastDateMillis) {
    appendNumber(out, millis);
    return;
  }
  int64_t days = millis >= 0 ? millis / kMillisPerDay : (millis - kMillisPerDay + 1) / kMillisPerDay;
  int64_t inDay = millis - days * kMillisPerDay;
  int64_t year;
  unsigned month, day;
  civilFromDays(days, year, month, day);
  char buffer[32];
  auto two = [](char *p, unsigned v) { p[0] = static_cast<char>('0' + v / 10); p[1] = static_cast<char>('0' + v % 10); };
  unsigned y = static_cast<unsigned>(year);
  buffer[0] = static_cast<char>('0' + y / 1000);
  buffer[1] = static_cast<char>('0' + y / 100 % 10);
  two(buffer + 2, y % 100);
  buffer[4] = '-';
  two(buffer + 5, month);
  buffer[7] = '-';
  two(buffer + 8, day);
  buffer[10] = 'T';
  unsigned ms = static_cast<unsigned>(inDay % 1000), secs = static_cast<unsigned>(inDay / 1000);
  two(buffer + 11, secs / 3600);
  buffer[13] = ':';
  two(buffer + 14, secs / 60 % 60);
  buffer[16] = ':';
  two(buffer + 17, secs % 60);
  buffer[19] = '.';
  buffer[20] = static_cast<char>('0' + ms / 100);
  two(buffer + 21, ms % 100);
  buffer[23] = 'Z';
  out.append(buffer, 24);
}

// Fixed-width integers by their width, as the column says.
bool appendInteger(std::string &out, const SUdfColumn &column, int32_t row) {
  bool isUnsigned = column.colMeta.type >= TSDB_DATA_TYPE_UTINYINT && column.colMeta.type <= TSDB_DATA_TYPE_UBIGINT;
  switch (column.colMeta.bytes) {
    case 1: isUnsigned ? appendNumber(out, readFixed<uint8_t>(column, row)) : appendNumber(out, readFixed<int8_t>(column, row)); return true;
    case 2: isUnsigned ? appendNumber(out, readFixed<uint16_t>(column, row)) : appendNumber(out, readFixed<int16_t>(column, row)); return true;
    case 4: isUnsigned ? appendNumber(out, readFixed<uint32_t>(column, row)) : appendNumber(out, readFixed<int32_t>(column, row)); return true;
    case 8: isUnsigned ? appendNumber(out, readFixed<uint64_t>(column, row)) : appendNumber(out, readFixed<int64_t>(column, row)); return true;
    default: return false;
  }
}

// A JSON column's value, as JSON text.
void appendJsonColumnValue(std::string &out, const SUdfColumn &column, int32_t row, JsonShape shape, bool json) {
  const char *v = udfColDataGetData(&column, row);
  switch (static_cast<uint8_t>(v[0])) {
    case TSDB_DATA_TYPE_NULL: out += "null"; return;
    case TSDB_DATA_TYPE_BOOL: out += v[1] != 0 ? "true" : "false"; return;
    case TSDB_DATA_TYPE_BIGINT: { int64_t n; std::memcpy(&n, v + 1, 8); appendNumber(out, n); return; }
    case TSDB_DATA_TYPE_DOUBLE: {
      double d;
      std::memcpy(&d, v + 1, 8);
      if (!json && !std::isfinite(d)) {
        out += std::isnan(d) ? "NaN" : d > 0 ? "Infinity" : "-Infinity";
        return;
      }
      size_t at = out.size();
      appendFloat(out, d, true);
      // A whole double would read as a bigint: the point keeps it a double.
      if (out.find_first_of(".en", at) == std::string::npos) out += ".0";
      return;
    }
    default: {
      std::string text = ucs4ToUtf8(std::string_view(varDataVal(v + 1), varDataLen(v + 1)));
      bool container = shape == JsonShape::kContainer || (shape == JsonShape::kUnknown && isJsonContainer(text));
      if (container) {
        out += text;
      } else {
        appendJsonString(out, text);
      }
      return;
    }
  }
}

// Shared by the text and the JSON forms; `json` picks the JSON one.
void appendValue(std::string &out, const SUdfColumn &column, int32_t row, JsonShape shape, bool json) {
  int16_t type = column.colMeta.type;
  if (IS_VAR_DATA_TYPE(type)) {
    const char *v = udfColDataGetData(&column, row);
    switch (type) {
      case TSDB_DATA_TYPE_VARCHAR:
        if (json) appendJsonString(out, std::string_view(varDataVal(v), varDataLen(v)));
        else out.append(varDataVal(v), varDataLen(v));
        return;
      case TSDB_DATA_TYPE_NCHAR:
        if (json) appendJsonString(out, ucs4ToUtf8(std::string_view(varDataVal(v), varDataLen(v))));
        else appendUcs4AsUtf8(out, std::string_view(varDataVal(v), varDataLen(v)));
        return;
      case TSDB_DATA_TYPE_GEOMETRY:
        if (json) out.push_back('"');
        appendHexText(out, varDataVal(v), varDataLen(v));
        if (json) out.push_back('"');
        return;
      default:
        appendJsonColumnValue(out, column, row, shape, json);
        return;
    }
  }
  int32_t bytes = column.colMeta.bytes;
  switch (type) {
    case TSDB_DATA_TYPE_NULL:
      if (json) out += "null";
      return;
    case TSDB_DATA_TYPE_BOOL:
      if (bytes == 1) {
        out += readFixed<int8_t>(column, row) != 0 ? "true" : "false";
        return;
      }
      break;
    case TSDB_DATA_TYPE_FLOAT:
      if (bytes == 4) {
        appendFloat(out, readFixed<float>(column, row), json);
        return;
      }
      break;
    case TSDB_DATA_TYPE_DOUBLE:
      if (bytes == 8) {
        appendFloat(out, readFixed<double>(column, row), json);
        return;
      }
      break;
    case TSDB_DATA_TYPE_TIMESTAMP:
      if (bytes == 8) {
        if (json) out.push_back('"');
        appendTimestamp(out, readFixed<int64_t>(column, row));
        if (json) out.push_back('"');
        return;
      }
      break;
    case TSDB_DATA_TYPE_TINYINT:
    case TSDB_DATA_TYPE_SMALLINT:
    case TSDB_DATA_TYPE_INT:
    case TSDB_DATA_TYPE_BIGINT:
    case TSDB_DATA_TYPE_UTINYINT:
    case TSDB_DATA_TYPE_USMALLINT:
    case TSDB_DATA_TYPE_UINT:
    case TSDB_DATA_TYPE_UBIGINT:
      if (appendInteger(out, column, row)) return;
      break;
    default:
      break;
  }
  if (json) out.push_back('"');
  appendHexText(out, udfColDataGetData(&column, row), bytes > 0 ? static_cast<size_t>(bytes) : 0);
  if (json) out.push_back('"');
}

// Length of the valid UTF-8 character at s[i], or 0.
size_t utf8Length(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t extra;
  uint32_t cp;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; }
  else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; }
  else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; extra = 3; }
  else return 0;
  if (i + extra >= s.size()) return 0;
  for (size_t k = 1; k <= extra; ++k) {
    unsigned char cont = static_cast<unsigned char>(s[i + k]);
    if ((cont & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cont & 0x3F);
  }
  static const uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return extra + 1;
}

}  // namespace

void appendJsonString(std::string &out, std::string_view text) {
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    while (i < text.size()) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++i;
    }
    out.append(text.data() + start, i - start);
    if (i == text.size()) break;
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      size_t n = utf8Length(text, i);
      if (n == 0) {
        out += "\xEF\xBF\xBD";  // U+FFFD for a byte that is not UTF-8
        ++i;
      } else {
        out.append(text.data() + i, n);
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += fmt::format("\\u{:04x}", c); break;
    }
    ++i;
  }
  out.push_back('"');
}

bool isJsonContainer(std::string_view text) {
  if (text.empty() || (text.front() != '[' && text.front() != '{')) return false;
  try {
    TypeSpec any{TSDB_DATA_TYPE_JSON, 0, INT32_MAX, "json"};
    std::string value;
    encodeJson(text, any, value);
    return true;
  } catch (const invalid_argument &) {
    return false;
  }
}

void appendUtf8AsUcs4(std::string &out, std::string_view utf8) {
  size_t at = out.size();
  out.resize(at + utf8.size() * 4);
  char *p = out.data() + at;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    uint32_t cp;
    if (c < 0x80) {
      cp = c;
      ++i;
    } else {
      size_t n = utf8Length(utf8, i);
      if (n == 0) {
        out.resize(at);
        throw invalid_argument(fmt::format("invalid UTF-8 at byte {}", i + 1));
      }
      cp = c & (0x7F >> n);
      for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
      i += n;
    }
    std::memcpy(p, &cp, 4);
    p += 4;
  }
  out.resize(p - out.data());
}

void appendUcs4AsUtf8(std::string &out, std::string_view ucs4) {
  size_t at = out.size();
  out.resize(at + ucs4.size());  // at most 4 bytes a character either way
  char *p = out.data() + at;
  for (size_t i = 0; i + 4 <= ucs4.size(); i += 4) {
    uint32_t cp;
    std::memcpy(&cp, ucs4.data() + i, 4);
    if (cp < 0x80) {
      *p++ = static_cast<char>(cp);
      continue;
    }
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x800) {
      *p++ = static_cast<char>(0xC0 | (cp >> 6));
    } else if (cp < 0x10000) {
      *p++ = static_cast<char>(0xE0 | (cp >> 12));
      *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    } else {
      *p++ = static_cast<char>(0xF0 | (cp >> 18));
      *p++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    }
    if (cp >= 0x80) *p++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  out.resize(p - out.data());
}

std::string ucs4ToUtf8(std::string_view ucs4) {
  std::string out;
  appendUcs4AsUtf8(out, ucs4);
  return out;
}

void appendValue(udfhost::Column &column, const TypeSpec &type, std::string_view text) {
  switch (type.code) {
    case TSDB_DATA_TYPE_NULL:
      throw invalid_argument(fmt::format("'{}' in a null column, which holds only nulls", quotedForMessage(text)));
    case TSDB_DATA_TYPE_BOOL: appendFixedValue<int8_t>(column, parseBool(text)); return;
    case TSDB_DATA_TYPE_TINYINT: appendFixedValue(column, parseInteger<int8_t>(text, "tinyint")); return;
    case TSDB_DATA_TYPE_SMALLINT: appendFixedValue(column, parseInteger<int16_t>(text, "smallint")); return;
    case TSDB_DATA_TYPE_INT: appendFixedValue(column, parseInteger<int32_t>(text, "int")); return;
    case TSDB_DATA_TYPE_BIGINT: appendFixedValue(column, parseInteger<int64_t>(text, "bigint")); return;
    case TSDB_DATA_TYPE_UTINYINT: appendFixedValue(column, parseInteger<uint8_t>(text, "utinyint")); return;
    case TSDB_DATA_TYPE_USMALLINT: appendFixedValue(column, parseInteger<uint16_t>(text, "usmallint")); return;
    case TSDB_DATA_TYPE_UINT: appendFixedValue(column, parseInteger<uint32_t>(text, "uint")); return;
    case TSDB_DATA_TYPE_UBIGINT: appendFixedValue(column, parseInteger<uint64_t>(text, "ubigint")); return;
    case TSDB_DATA_TYPE_FLOAT: appendFixedValue(column, parseFloat<float>(text, "float")); return;
    case TSDB_DATA_TYPE_DOUBLE: appendFixedValue(column, parseFloat<double>(text, "double")); return;
    case TSDB_DATA_TYPE_TIMESTAMP: appendFixedValue(column, parseTimestamp(text)); return;
    default: break;
  }
  std::string &value = scratch().value;
  value.clear();
  switch (type.code) {
    case TSDB_DATA_TYPE_VARCHAR:
      checkLength(text.size(), type, "value");
      beginPrefixed(value, 0);
      value.append(text);
      endPrefixed(value, 0);
      break;
    case TSDB_DATA_TYPE_NCHAR:
      beginPrefixed(value, 0);
      appendUtf8AsUcs4(value, text);
      checkLength(value.size() - VARSTR_HEADER_SIZE, type, "value");
      endPrefixed(value, 0);
      break;
    case TSDB_DATA_TYPE_GEOMETRY:
      beginPrefixed(value, 0);
      appendHexBytes(value, text);
      checkLength(value.size() - VARSTR_HEADER_SIZE, type, "value");
      endPrefixed(value, 0);
      break;
    case TSDB_DATA_TYPE_JSON:
      encodeJson(text, type, value);
      break;
    default:  // varbinary, decimal, blob, mediumblob: opaque fixed-width bytes
      appendHexBytes(value, text);
      if (value.size() > static_cast<size_t>(type.bytes)) {
        throw invalid_argument(
            fmt::format("'{}' is {} bytes, wider than {}", quotedForMessage(text), value.size(), type.name));
      }
      value.resize(type.bytes, '\0');
      column.appendFixed(value);
      return;
  }
  column.appendEncoded(value);
}

void appendValueText(std::string &out, const SUdfColumn &column, int32_t row, JsonShape shape) {
  appendValue(out, column, row, shape, false);
}

std::string valueText(const SUdfColumn &column, int32_t row) {
  std::string out;
  appendValue(out, column, row, JsonShape::kUnknown, false);
  return out;
}

void appendValueJson(std::string &out, const SUdfColumn &column, int32_t row, JsonShape shape) {
  appendValue(out, column, row, shape, true);
}

std::string valueJson(const SUdfColumn &column, int32_t row) {
  std::string out;
  appendValue(out, column, row, JsonShape::kUnknown, true);
  return out;
}

}  // namespace udfrun
