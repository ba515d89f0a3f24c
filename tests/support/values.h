// Encoded variable-length and JSON values for tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "veskudf.h"

// A VARCHAR/NCHAR/GEOMETRY value: prefix and content.
inline std::string varValue(std::string_view content) {
  std::string v(VARSTR_HEADER_SIZE + content.size(), '\0');
  varDataSetLen(v.data(), content.size());
  std::memcpy(varDataVal(v.data()), content.data(), content.size());
  return v;
}

inline std::string jsonNull() { return std::string(1, TSDB_DATA_TYPE_NULL); }
inline std::string jsonBool(bool b) { return std::string{TSDB_DATA_TYPE_BOOL, static_cast<char>(b)}; }
inline std::string jsonBigint(int64_t n) {
  std::string v(1, TSDB_DATA_TYPE_BIGINT);
  v.append(reinterpret_cast<const char *>(&n), 8);
  return v;
}
inline std::string jsonDouble(double d) {
  std::string v(1, TSDB_DATA_TYPE_DOUBLE);
  v.append(reinterpret_cast<const char *>(&d), 8);
  return v;
}
inline std::string jsonString(std::string_view s) { return std::string(1, TSDB_DATA_TYPE_NCHAR) + varValue(s); }
