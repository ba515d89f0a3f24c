#include "values/types.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <stdexcept>

#include "veskudf.h"

namespace udfrun {

namespace {

enum class Width { kFixed, kNeedsWidth, kVariable };

struct KnownType {
  const char *name;
  int16_t code;
  int32_t bytes;  // for kFixed
  Width width;
};

// Fixed widths are the host's; the opaque fixed-width types take theirs from
// the header, e.g. decimal(16).
constexpr std::array<KnownType, 22> kTypes{{
    {"null", TSDB_DATA_TYPE_NULL, 0, Width::kFixed},
    {"bool", TSDB_DATA_TYPE_BOOL, 1, Width::kFixed},
    {"tinyint", TSDB_DATA_TYPE_TINYINT, 1, Width::kFixed},
    {"smallint", TSDB_DATA_TYPE_SMALLINT, 2, Width::kFixed},
    {"int", TSDB_DATA_TYPE_INT, 4, Width::kFixed},
    {"bigint", TSDB_DATA_TYPE_BIGINT, 8, Width::kFixed},
    {"float", TSDB_DATA_TYPE_FLOAT, 4, Width::kFixed},
    {"double", TSDB_DATA_TYPE_DOUBLE, 8, Width::kFixed},
    {"varchar", TSDB_DATA_TYPE_VARCHAR, 0, Width::kVariable},
    {"binary", TSDB_DATA_TYPE_BINARY, 0, Width::kVariable},
    {"timestamp", TSDB_DATA_TYPE_TIMESTAMP, 8, Width::kFixed},
    {"nchar", TSDB_DATA_TYPE_NCHAR, 0, Width::kVariable},
    {"utinyint", TSDB_DATA_TYPE_UTINYINT, 1, Width::kFixed},
    {"usmallint", TSDB_DATA_TYPE_USMALLINT, 2, Width::kFixed},
    {"uint", TSDB_DATA_TYPE_UINT, 4, Width::kFixed},
    {"ubigint", TSDB_DATA_TYPE_UBIGINT, 8, Width::kFixed},
    {"json", TSDB_DATA_TYPE_JSON, 0, Width::kVariable},
    {"varbinary", TSDB_DATA_TYPE_VARBINARY, 0, Width::kNeedsWidth},
    {"decimal", TSDB_DATA_TYPE_DECIMAL, 0, Width::kNeedsWidth},
    {"blob", TSDB_DATA_TYPE_BLOB, 0, Width::kNeedsWidth},
    {"mediumblob", TSDB_DATA_TYPE_MEDIUMBLOB, 0, Width::kNeedsWidth},
    {"geometry", TSDB_DATA_TYPE_GEOMETRY, 0, Width::kVariable},
}};

constexpr int32_t kMaxPrefixed = UINT16_MAX;  // what a VarDataLenT prefix can say

// A declared width reaches the plug-in in colMeta.bytes as the widest value's
// whole size: N content bytes (N characters of 4 bytes for NCHAR) and the
// length prefix, as a host sizes a row of the column. Without a declared
// width, bytes stays 0 and declares nothing.
int32_t declaredBytes(int32_t width, int32_t unit) {
  return width == -1 ? 0 : width * unit + static_cast<int32_t>(VARSTR_HEADER_SIZE);
}

}  // namespace

std::string knownTypeNames() {
  std::string names;
  for (const KnownType &t : kTypes) {
    if (!names.empty()) names += ", ";
    names += t.name;
    if (t.width == Width::kNeedsWidth) names += "(N)";
    if (t.width == Width::kVariable) names += "[(N)]";
  }
  return names;
}

TypeSpec parseTypeSpec(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string base = lower;
  int32_t width = -1;
  if (size_t open = lower.find('('); open != std::string::npos) {
    if (lower.back() != ')') {
      throw std::invalid_argument("type '" + std::string(text) + "' has an unclosed '('");
    }
    base = lower.substr(0, open);
    std::string_view digits(lower.data() + open + 1, lower.size() - open - 2);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), width);
    if (ec != std::errc() || end != digits.data() + digits.size() || width <= 0) {
      throw std::invalid_argument("type '" + std::string(text) + "' needs a positive whole width in ( )");
    }
  }
  auto known = std::find_if(kTypes.begin(), kTypes.end(), [&](const KnownType &t) { return base == t.name; });
  if (known == kTypes.end()) {
    throw std::invalid_argument("unknown type '" + std::string(text) + "'; known types: " + knownTypeNames());
  }

  TypeSpec parsed;
  parsed.code = known->code;
  parsed.name = lower;
  switch (known->width) {
    case Width::kFixed:
      if (width != -1) {
        throw std::invalid_argument("type '" + std::string(known->name) + "' has a fixed width; drop the ( )");
      }
      parsed.bytes = known->bytes;
      break;
    case Width::kNeedsWidth:
      if (width == -1) {
        throw std::invalid_argument("type '" + std::string(known->name) + "' needs its width in bytes, e.g. " +
                                    known->name + "(16)");
      }
      if (width > kMaxOpaqueWidth) {
        throw std::invalid_argument("type '" + std::string(text) + "' is wider than a value can be (" +
                                    std::to_string(kMaxOpaqueWidth) + " bytes)");
      }
      parsed.bytes = width;
      break;
    case Width::kVariable: {
      // NCHAR content is 4 bytes a character; N counts characters for it.
      int32_t unit = known->code == TSDB_DATA_TYPE_NCHAR ? 4 : 1;
      int32_t limit = kMaxPrefixed / unit;
      if (width > limit) {
        throw std::invalid_argument("type '" + std::string(text) + "' is wider than a value can be (" +
                                    std::to_string(limit) + ")");
      }
      parsed.maxContent = (width == -1 ? limit : width) * unit;
      parsed.bytes = declaredBytes(width, unit);
      break;
    }
  }
  return parsed;
}

void checkBlockFits(const TypeSpec &type, int32_t blockRows) {
  if (IS_VAR_DATA_TYPE(type.code) || type.bytes <= 0) return;
  // The capacity the helpers reach for blockRows rows: 8, then x1.5 steps.
  int64_t capacity = 8;
  while (capacity < blockRows) capacity = static_cast<int64_t>(static_cast<double>(capacity) * UDF_MEMORY_EXP_GROWTH);
  if (capacity * type.bytes > INT32_MAX) {
    throw std::invalid_argument(
        "type '" + type.name + "' is too wide for blocks of " + std::to_string(blockRows) + " rows: a column of " +
        std::to_string(capacity) + " rows of " + std::to_string(type.bytes) + " bytes passes the limit of " +
        std::to_string(INT32_MAX) + " bytes; use fewer --block-rows");
  }
}

}  // namespace udfrun
