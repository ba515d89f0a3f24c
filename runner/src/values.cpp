#include "udfrun/values.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

namespace udfrun {

namespace {

using std::invalid_argument;

constexpr int kMaxJsonDepth = 512;

std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

template <typename T>
T parseInteger(std::string_view text, const char *typeName) {
  std::string_view s = trimSpaces(text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  T value{};
  if (std::is_unsigned_v<T> && !s.empty() && s.front() == '-') {
    throw invalid_argument(fmt::format("'{}' is out of range for {} ({}..{})", text, typeName,
                                       std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
  }
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec == std::errc::result_out_of_range) {
    throw invalid_argument(fmt::format("'{}' is out of range for {} ({}..{})", text, typeName,
                                       std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
  }
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) {
    throw invalid_argument(fmt::format("'{}' is not a whole number", text));
  }
  return value;
}

template <typename T>
T parseFloat(std::string_view text, const char *typeName) {
  std::string_view s = trimSpaces(text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  T value{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec == std::errc::result_out_of_range) {
    throw invalid_argument(fmt::format("'{}' is out of range for {}", text, typeName));
  }
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) {
    throw invalid_argument(fmt::format("'{}' is not a number", text));
  }
  return value;
}

bool parseBool(std::string_view text) {
  std::string s(trimSpaces(text));
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  if (s == "true" || s == "1") return true;
  if (s == "false" || s == "0") return false;
  throw invalid_argument(fmt::format("'{}' is not a bool; write true or false", text));
}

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
        "'{}' is not a timestamp; write milliseconds since the epoch or ISO 8601 like 2026-03-01T12:00:00.250Z", text));
  };
  int year = digitsAt(s, 0, 4), month = digitsAt(s, 5, 2), day = digitsAt(s, 8, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1 || s[4] != '-' || s[7] != '-') throw bad();
  std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
  if (!date.ok()) throw bad();
  int64_t millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::sys_days(date).time_since_epoch()).count();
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

std::string parseHex(std::string_view text) {
  std::string_view s = trimSpaces(text);
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
  if (s.size() % 2 != 0) {
    throw invalid_argument(fmt::format("'{}' is not hex bytes: odd number of digits", text));
  }
  std::string bytes;
  for (size_t i = 0; i < s.size(); i += 2) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(s.data() + i, s.data() + i + 2, value, 16);
    if (ec != std::errc() || end != s.data() + i + 2) {
      throw invalid_argument(fmt::format("'{}' is not hex bytes", text));
    }
    bytes.push_back(static_cast<char>(value));
  }
  return bytes;
}

std::string hexText(const char *data, size_t size) {
  std::string text = "0x";
  for (size_t i = 0; i < size; ++i) text += fmt::format("{:02x}", static_cast<unsigned char>(data[i]));
  return text;
}

std::string prefixed(std::string_view content) {
  std::string value(VARSTR_HEADER_SIZE + content.size(), '\0');
  varDataSetLen(value.data(), content.size());
  std::memcpy(varDataVal(value.data()), content.data(), content.size());
  return value;
}

void checkLength(size_t contentBytes, const TypeSpec &type, std::string_view what) {
  if (contentBytes > static_cast<size_t>(type.maxContent)) {
    bool nchar = type.code == TSDB_DATA_TYPE_NCHAR;
    throw invalid_argument(fmt::format("{} is too long for {}: {} {}, at most {}", what, type.name,
                                       nchar ? contentBytes / 4 : contentBytes, nchar ? "characters" : "bytes",
                                       nchar ? type.maxContent / 4 : type.maxContent));
  }
}

std::string encodeJson(std::string_view text, const TypeSpec &type) {
  nlohmann::json doc;
  try {
    // Deeper documents would make writing their text back recurse too deep.
    doc = nlohmann::json::parse(text, [](int depth, nlohmann::json::parse_event_t, nlohmann::json &) {
      if (depth > kMaxJsonDepth) {
        throw invalid_argument(fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth));
      }
      return true;
    });
  } catch (const nlohmann::json::exception &e) {  // syntax errors, and numbers no double can hold
    // Drop the library's "[json.exception.…] " tag and "parse error at …: ".
    std::string reason = e.what();
    if (size_t tag = reason.find("] "); reason.starts_with('[') && tag != std::string::npos) reason.erase(0, tag + 2);
    if (size_t colon = reason.find(": "); colon != std::string::npos) reason = reason.substr(colon + 2);
    throw invalid_argument(fmt::format("invalid JSON: {}", reason));
  }
  std::string value;
  auto appendRaw = [&](const void *p, size_t n) { value.append(static_cast<const char *>(p), n); };
  switch (doc.type()) {
    case nlohmann::json::value_t::null:
      value.push_back(TSDB_DATA_TYPE_NULL);
      break;
    case nlohmann::json::value_t::boolean:
      value = {TSDB_DATA_TYPE_BOOL, static_cast<char>(doc.get<bool>())};
      break;
    case nlohmann::json::value_t::number_integer: {
      int64_t n = doc.get<int64_t>();
      value.push_back(TSDB_DATA_TYPE_BIGINT);
      appendRaw(&n, 8);
      break;
    }
    case nlohmann::json::value_t::number_unsigned:
      if (doc.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
        int64_t n = doc.get<int64_t>();
        value.push_back(TSDB_DATA_TYPE_BIGINT);
        appendRaw(&n, 8);
        break;
      }
      [[fallthrough]];  // too big for a bigint: a double
    case nlohmann::json::value_t::number_float: {
      double d = doc.get<double>();
      value.push_back(TSDB_DATA_TYPE_DOUBLE);
      appendRaw(&d, 8);
      break;
    }
    default: {
      std::string content =
          utf8ToUcs4(doc.is_string() ? doc.get<std::string>() : doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      checkLength(content.size(), type, "JSON string");
      value.push_back(TSDB_DATA_TYPE_NCHAR);
      value += prefixed(content);
      break;
    }
  }
  return value;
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

std::string timestampText(int64_t millis) {
  using namespace std::chrono;
  sys_time<milliseconds> t{milliseconds(millis)};
  sys_days day = floor<days>(t);
  year_month_day date(day);
  hh_mm_ss<milliseconds> time(t - day);
  if (!date.ok() || int(date.year()) < 0 || int(date.year()) > 9999) {
    return std::to_string(millis);
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", int(date.year()), unsigned(date.month()),
                     unsigned(date.day()), time.hours().count(), time.minutes().count(), time.seconds().count(),
                     time.subseconds().count());
}

}  // namespace

std::string utf8ToUcs4(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() * 4);
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    uint32_t cp;
    size_t extra;
    if (c < 0x80) { cp = c; extra = 0; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; extra = 3; }
    else throw invalid_argument(fmt::format("invalid UTF-8 at byte {}", i + 1));
    if (i + extra >= utf8.size() && extra > 0) {
      throw invalid_argument(fmt::format("invalid UTF-8 at byte {}: truncated character", i + 1));
    }
    for (size_t k = 1; k <= extra; ++k) {
      unsigned char cont = static_cast<unsigned char>(utf8[i + k]);
      if ((cont & 0xC0) != 0x80) throw invalid_argument(fmt::format("invalid UTF-8 at byte {}", i + k + 1));
      cp = (cp << 6) | (cont & 0x3F);
    }
    static const uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      throw invalid_argument(fmt::format("invalid UTF-8 at byte {}", i + 1));
    }
    char bytes[4];
    std::memcpy(bytes, &cp, 4);
    out.append(bytes, 4);
    i += extra + 1;
  }
  return out;
}

std::string ucs4ToUtf8(std::string_view ucs4) {
  std::string out;
  for (size_t i = 0; i + 4 <= ucs4.size(); i += 4) {
    uint32_t cp;
    std::memcpy(&cp, ucs4.data() + i, 4);
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

void appendValue(udfhost::Column &column, const TypeSpec &type, std::string_view text) {
  switch (type.code) {
    case TSDB_DATA_TYPE_NULL:
      throw invalid_argument(fmt::format("'{}' in a null column, which holds only nulls", text));
    case TSDB_DATA_TYPE_BOOL: appendFixedValue<int8_t>(column, parseBool(text)); break;
    case TSDB_DATA_TYPE_TINYINT: appendFixedValue(column, parseInteger<int8_t>(text, "tinyint")); break;
    case TSDB_DATA_TYPE_SMALLINT: appendFixedValue(column, parseInteger<int16_t>(text, "smallint")); break;
    case TSDB_DATA_TYPE_INT: appendFixedValue(column, parseInteger<int32_t>(text, "int")); break;
    case TSDB_DATA_TYPE_BIGINT: appendFixedValue(column, parseInteger<int64_t>(text, "bigint")); break;
    case TSDB_DATA_TYPE_UTINYINT: appendFixedValue(column, parseInteger<uint8_t>(text, "utinyint")); break;
    case TSDB_DATA_TYPE_USMALLINT: appendFixedValue(column, parseInteger<uint16_t>(text, "usmallint")); break;
    case TSDB_DATA_TYPE_UINT: appendFixedValue(column, parseInteger<uint32_t>(text, "uint")); break;
    case TSDB_DATA_TYPE_UBIGINT: appendFixedValue(column, parseInteger<uint64_t>(text, "ubigint")); break;
    case TSDB_DATA_TYPE_FLOAT: appendFixedValue(column, parseFloat<float>(text, "float")); break;
    case TSDB_DATA_TYPE_DOUBLE: appendFixedValue(column, parseFloat<double>(text, "double")); break;
    case TSDB_DATA_TYPE_TIMESTAMP: appendFixedValue(column, parseTimestamp(text)); break;
    case TSDB_DATA_TYPE_VARCHAR:
      checkLength(text.size(), type, "value");
      column.appendEncoded(prefixed(text));
      break;
    case TSDB_DATA_TYPE_NCHAR: {
      std::string content = utf8ToUcs4(text);
      checkLength(content.size(), type, "value");
      column.appendEncoded(prefixed(content));
      break;
    }
    case TSDB_DATA_TYPE_GEOMETRY: {
      std::string bytes = parseHex(text);
      checkLength(bytes.size(), type, "value");
      column.appendEncoded(prefixed(bytes));
      break;
    }
    case TSDB_DATA_TYPE_JSON: column.appendEncoded(encodeJson(text, type)); break;
    default: {  // varbinary, decimal, blob, mediumblob: opaque fixed-width bytes
      std::string bytes = parseHex(text);
      if (bytes.size() > static_cast<size_t>(type.bytes)) {
        throw invalid_argument(
            fmt::format("'{}' is {} bytes, wider than {}", text, bytes.size(), type.name));
      }
      bytes.resize(type.bytes, '\0');
      column.appendFixed(bytes);
      break;
    }
  }
}

nlohmann::json valueJson(const SUdfColumn &column, int32_t row) {
  int32_t bytes = column.colMeta.bytes;
  switch (column.colMeta.type) {
    case TSDB_DATA_TYPE_NULL: return nullptr;
    case TSDB_DATA_TYPE_BOOL: return bytes >= 1 && readFixed<int8_t>(column, row) != 0;
    case TSDB_DATA_TYPE_FLOAT:
      if (bytes == 4) return readFixed<float>(column, row);
      break;
    case TSDB_DATA_TYPE_DOUBLE:
      if (bytes == 8) return readFixed<double>(column, row);
      break;
    case TSDB_DATA_TYPE_TINYINT:
    case TSDB_DATA_TYPE_SMALLINT:
    case TSDB_DATA_TYPE_INT:
    case TSDB_DATA_TYPE_BIGINT:
      switch (bytes) {
        case 1: return readFixed<int8_t>(column, row);
        case 2: return readFixed<int16_t>(column, row);
        case 4: return readFixed<int32_t>(column, row);
        case 8: return readFixed<int64_t>(column, row);
      }
      break;
    case TSDB_DATA_TYPE_UTINYINT:
    case TSDB_DATA_TYPE_USMALLINT:
    case TSDB_DATA_TYPE_UINT:
    case TSDB_DATA_TYPE_UBIGINT:
      switch (bytes) {
        case 1: return readFixed<uint8_t>(column, row);
        case 2: return readFixed<uint16_t>(column, row);
        case 4: return readFixed<uint32_t>(column, row);
        case 8: return readFixed<uint64_t>(column, row);
      }
      break;
    case TSDB_DATA_TYPE_JSON: {
      const char *v = udfColDataGetData(&column, row);
      switch (static_cast<uint8_t>(v[0])) {
        case TSDB_DATA_TYPE_NULL: return nullptr;
        case TSDB_DATA_TYPE_BOOL: return v[1] != 0;
        case TSDB_DATA_TYPE_BIGINT: { int64_t n; std::memcpy(&n, v + 1, 8); return n; }
        case TSDB_DATA_TYPE_DOUBLE: { double d; std::memcpy(&d, v + 1, 8); return d; }
        default: return ucs4ToUtf8(std::string_view(varDataVal(v + 1), varDataLen(v + 1)));
      }
    }
    case TSDB_DATA_TYPE_VARCHAR:
    case TSDB_DATA_TYPE_NCHAR:
      return valueText(column, row);
    default:
      break;
  }
  return valueText(column, row);
}

std::string valueText(const SUdfColumn &column, int32_t row) {
  int16_t type = column.colMeta.type;
  if (IS_VAR_DATA_TYPE(type)) {
    const char *v = udfColDataGetData(&column, row);
    switch (type) {
      case TSDB_DATA_TYPE_VARCHAR: return std::string(varDataVal(v), varDataLen(v));
      case TSDB_DATA_TYPE_NCHAR: return ucs4ToUtf8(std::string_view(varDataVal(v), varDataLen(v)));
      case TSDB_DATA_TYPE_GEOMETRY: return hexText(varDataVal(v), varDataLen(v));
      default: return valueJson(column, row).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
  }
  int32_t bytes = column.colMeta.bytes;
  switch (type) {
    case TSDB_DATA_TYPE_NULL: return "";
    case TSDB_DATA_TYPE_BOOL:
      if (bytes == 1) return readFixed<int8_t>(column, row) != 0 ? "true" : "false";
      break;
    case TSDB_DATA_TYPE_FLOAT:
      if (bytes == 4) return fmt::format("{}", readFixed<float>(column, row));
      break;
    case TSDB_DATA_TYPE_DOUBLE:
      if (bytes == 8) return fmt::format("{}", readFixed<double>(column, row));
      break;
    case TSDB_DATA_TYPE_TIMESTAMP:
      if (bytes == 8) return timestampText(readFixed<int64_t>(column, row));
      break;
    case TSDB_DATA_TYPE_TINYINT:
    case TSDB_DATA_TYPE_SMALLINT:
    case TSDB_DATA_TYPE_INT:
    case TSDB_DATA_TYPE_BIGINT:
    case TSDB_DATA_TYPE_UTINYINT:
    case TSDB_DATA_TYPE_USMALLINT:
    case TSDB_DATA_TYPE_UINT:
    case TSDB_DATA_TYPE_UBIGINT:
      if (bytes == 1 || bytes == 2 || bytes == 4 || bytes == 8) return valueJson(column, row).dump();
      break;
    default:
      break;
  }
  return hexText(udfColDataGetData(&column, row), bytes > 0 ? static_cast<size_t>(bytes) : 0);
}

}  // namespace udfrun
