// A column's value as text and as JSON: the writers the type table names.
// Each appends a non-null row's value to `out`; the row must be valid in the
// column. The text form reads back through the type's decoder.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include "values/types.h"

namespace udfrun {

template <typename T>
void appendNumber(std::string &out, T value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, ec == std::errc() ? end : buffer);
}

// Shortest text that reads back as the same value. JSON has no NaN or
// infinities: there they are the strings "NaN", "Infinity", "-Infinity".
template <typename T>
void appendFloat(std::string &out, T value, bool json) {
  if (json && !std::isfinite(value)) {
    out += std::isnan(value) ? "\"NaN\"" : value > 0 ? "\"Infinity\"" : "\"-Infinity\"";
    return;
  }
  appendNumber(out, value);
}

void appendHexText(std::string &out, const char *data, size_t size);

void writeNullText(std::string &out, const SUdfColumn &column, int32_t row, JsonShape shape);
void writeNullJson(std::string &out, const SUdfColumn &column, int32_t row, JsonShape shape);
void writeBool(std::string &out, const SUdfColumn &column, int32_t row, JsonShape shape);
template <typename T>
void writeInteger(std::string &out, const SUdfColumn &column, int32_t row, JsonShape shape);
template <typename T>
void writeFloatText(std::string &out, const SUdfColumn &column, int32_t row, JsonShape shape);
template <typename T>
void writeFloatJson(std::string &out, const SUdfColumn &column, int32_t row, JsonShape shape);
void writeTimestampText(std::string &out, const SUdfColumn &column, int32_t row, JsonShape shape);
void writeTimestampJson(std::string &out, const SUdfColumn &column, int32_t row, JsonShape shape);
void writeVarcharText(std::string &out, const SUdfColumn &column, int32_t row, JsonShape shape);
void writeVarcharJson(std::string &out, const SUdfColumn &column, int32_t row, JsonShape shape);
void writeNcharText(std::string &out, const SUdfColumn &column, int32_t row, JsonShape shape);
void writeNcharJson(std::string &out, const SUdfColumn &column, int32_t row, JsonShape shape);
// Length-prefixed bytes (geometry) as hex, and fixed-width bytes (the opaque
// types, and any column whose width is not its type's).
void writePrefixedHexText(std::string &out, const SUdfColumn &column, int32_t row, JsonShape shape);
void writePrefixedHexJson(std::string &out, const SUdfColumn &column, int32_t row, JsonShape shape);
void writeFixedHexText(std::string &out, const SUdfColumn &column, int32_t row, JsonShape shape);
void writeFixedHexJson(std::string &out, const SUdfColumn &column, int32_t row, JsonShape shape);

}  // namespace udfrun
