#include "values/encode.h"

#include <cstring>

#include "values/calendar.h"
#include "values/json.h"
#include "values/unicode.h"

namespace udfrun {

namespace {

template <typename T>
T readFixed(const SUdfColumn &column, int32_t row) {
  T value;
  std::memcpy(&value, udfColDataGetData(&column, row), sizeof(T));
  return value;
}

// A thread's buffer for a value's text on its way into JSON.
std::string &textScratch() {
  thread_local std::string text;
  return text;
}

std::string_view content(const SUdfColumn &column, int32_t row) {
  const char *v = udfColDataGetData(&column, row);
  return std::string_view(varDataVal(v), varDataLen(v));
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

}  // namespace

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

void writeNullText(std::string &, const SUdfColumn &, int32_t, JsonShape) {}
void writeNullJson(std::string &out, const SUdfColumn &, int32_t, JsonShape) { out += "null"; }

void writeBool(std::string &out, const SUdfColumn &column, int32_t row, JsonShape) {
  out += readFixed<int8_t>(column, row) != 0 ? "true" : "false";
}

template <typename T>
void writeInteger(std::string &out, const SUdfColumn &column, int32_t row, JsonShape) {
  appendNumber(out, readFixed<T>(column, row));
}
template void writeInteger<int8_t>(std::string &, const SUdfColumn &, int32_t, JsonShape);
template void writeInteger<int16_t>(std::string &, const SUdfColumn &, int32_t, JsonShape);
template void writeInteger<int32_t>(std::string &, const SUdfColumn &, int32_t, JsonShape);
template void writeInteger<int64_t>(std::string &, const SUdfColumn &, int32_t, JsonShape);
template void writeInteger<uint8_t>(std::string &, const SUdfColumn &, int32_t, JsonShape);
template void writeInteger<uint16_t>(std::string &, const SUdfColumn &, int32_t, JsonShape);
template void writeInteger<uint32_t>(std::string &, const SUdfColumn &, int32_t, JsonShape);
template void writeInteger<uint64_t>(std::string &, const SUdfColumn &, int32_t, JsonShape);

template <typename T>
void writeFloatText(std::string &out, const SUdfColumn &column, int32_t row, JsonShape) {
  appendFloat(out, readFixed<T>(column, row), false);
}
// -0 would read back as the integer 0; the point keeps it the negative zero.
template <typename T>
void writeFloatJson(std::string &out, const SUdfColumn &column, int32_t row, JsonShape) {
  T value = readFixed<T>(column, row);
  if (value == 0 && std::signbit(value)) {
    out += "-0.0";
    return;
  }
  appendFloat(out, value, true);
}
template void writeFloatText<float>(std::string &, const SUdfColumn &, int32_t, JsonShape);
template void writeFloatText<double>(std::string &, const SUdfColumn &, int32_t, JsonShape);
template void writeFloatJson<float>(std::string &, const SUdfColumn &, int32_t, JsonShape);
template void writeFloatJson<double>(std::string &, const SUdfColumn &, int32_t, JsonShape);

void writeTimestampText(std::string &out, const SUdfColumn &column, int32_t row, JsonShape) {
  appendTimestamp(out, readFixed<int64_t>(column, row));
}
void writeTimestampJson(std::string &out, const SUdfColumn &column, int32_t row, JsonShape) {
  out.push_back('"');
  appendTimestamp(out, readFixed<int64_t>(column, row));
  out.push_back('"');
}

void writeVarcharText(std::string &out, const SUdfColumn &column, int32_t row, JsonShape) {
  out.append(content(column, row));
}
void writeVarcharJson(std::string &out, const SUdfColumn &column, int32_t row, JsonShape) {
  std::string_view text = content(column, row);
  if (!appendUtf8JsonString(out, text)) appendJsonBytes(out, text);
}

void writeNcharText(std::string &out, const SUdfColumn &column, int32_t row, JsonShape) {
  appendUcs4AsUtf8(out, content(column, row));
}
void writeNcharJson(std::string &out, const SUdfColumn &column, int32_t row, JsonShape) {
  std::string_view ucs4 = content(column, row);
  std::string &utf8 = textScratch();
  utf8.clear();
  if (appendUcs4AsUtf8(utf8, ucs4)) {
    appendJsonString(out, utf8);
  } else {
    appendJsonBytes(out, ucs4);
  }
}

void writePrefixedHexText(std::string &out, const SUdfColumn &column, int32_t row, JsonShape) {
  std::string_view bytes = content(column, row);
  appendHexText(out, bytes.data(), bytes.size());
}
void writePrefixedHexJson(std::string &out, const SUdfColumn &column, int32_t row, JsonShape shape) {
  out.push_back('"');
  writePrefixedHexText(out, column, row, shape);
  out.push_back('"');
}

void writeFixedHexText(std::string &out, const SUdfColumn &column, int32_t row, JsonShape) {
  int32_t bytes = column.colMeta.bytes;
  appendHexText(out, udfColDataGetData(&column, row), bytes > 0 ? static_cast<size_t>(bytes) : 0);
}
void writeFixedHexJson(std::string &out, const SUdfColumn &column, int32_t row, JsonShape shape) {
  out.push_back('"');
  writeFixedHexText(out, column, row, shape);
  out.push_back('"');
}

}  // namespace udfrun
