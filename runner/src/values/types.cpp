#include "values/types.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <stdexcept>

#include "values/decode.h"
#include "values/encode.h"
#include "values/json.h"
#include "veskudf.h"

namespace udfrun {

namespace {

using std::string_view;

struct Codec {
  Decoder decode = nullptr;
  Writer text = nullptr;
  Writer json = nullptr;
};

template <typename T>
constexpr Codec integerCodec() {
  return {decodeInteger<T>, writeInteger<T>, writeInteger<T>};
}

// The readers and writers of a kind of bytes, at a width.
template <typename Signed, typename Unsigned>
constexpr Codec integerCodecOf(bool isSigned) {
  return isSigned ? integerCodec<Signed>() : integerCodec<Unsigned>();
}

Codec integerCodecByWidth(int32_t bytes, bool isSigned) {
  switch (bytes) {
    case 1: return integerCodecOf<int8_t, uint8_t>(isSigned);
    case 2: return integerCodecOf<int16_t, uint16_t>(isSigned);
    case 4: return integerCodecOf<int32_t, uint32_t>(isSigned);
    case 8: return integerCodecOf<int64_t, uint64_t>(isSigned);
    default: return {};
  }
}

Codec codecOf(Form form, int32_t bytes) {
  switch (form) {
    case Form::kNone: return {decodeNull, writeNullText, writeNullJson};
    case Form::kBool: return {decodeBool, writeBool, writeBool};
    case Form::kSigned: return integerCodecByWidth(bytes, true);
    case Form::kUnsigned: return integerCodecByWidth(bytes, false);
    case Form::kFloat:
      if (bytes == 4) return {decodeFloat<float>, writeFloatText<float>, writeFloatJson<float>};
      if (bytes == 8) return {decodeFloat<double>, writeFloatText<double>, writeFloatJson<double>};
      return {};
    case Form::kTimestamp: return {decodeTimestamp, writeTimestampText, writeTimestampJson};
    case Form::kText: return {decodeVarchar, writeVarcharText, writeVarcharJson};
    case Form::kHexBytes: return {decodeGeometry, writePrefixedHexText, writePrefixedHexJson};
    case Form::kUcs4: return {decodeNchar, writeNcharText, writeNcharJson};
    case Form::kJson: return {decodeJson, writeJsonText, writeJsonJson};
    case Form::kOpaque: return {decodeOpaque, writeFixedHexText, writeFixedHexJson};
  }
  return {};
}

// Each code's readers and writers, found by index: the writers are chosen
// for every block.
const std::array<Codec, TSDB_DATA_TYPE_MAX> &codecs() {
  static const std::array<Codec, TSDB_DATA_TYPE_MAX> byCode = [] {
    std::array<Codec, TSDB_DATA_TYPE_MAX> out{};
    for (int16_t code = 0; code < TSDB_DATA_TYPE_MAX; ++code) {
      if (const TypeRow *row = typeRowOf(code)) out[code] = codecOf(row->form, row->bytes);
    }
    return out;
  }();
  return byCode;
}

// Integer columns of another width than their type's print by their width,
// as the column says.
Writer integerWriterByWidth(const SUdfColumn &column, bool json) {
  const TypeRow *row = typeRowOf(column.colMeta.type);
  if (row == nullptr || (row->form != Form::kSigned && row->form != Form::kUnsigned)) return nullptr;
  Codec codec = integerCodecByWidth(column.colMeta.bytes, row->form == Form::kSigned);
  return json ? codec.json : codec.text;
}

// The row whose writers fit the column, or null when its bytes are to be
// shown as hex.
const TypeRow *writableRow(const SUdfColumn &column) {
  const TypeRow *row = typeRowOf(column.colMeta.type);
  if (row == nullptr) return nullptr;
  if (row->width != Width::kFixed || row->bytes == 0 || column.colMeta.bytes == row->bytes) return row;
  return nullptr;
}

constexpr int32_t kMaxPrefixed = UINT16_MAX;  // what a VarDataLenT prefix can say

// A declared width reaches the plug-in in colMeta.bytes as the widest value's
// whole size: N content bytes (N characters of 4 bytes for NCHAR) and the
// length prefix, as a host sizes a row of the column. Without a declared
// width, bytes stays 0 and declares nothing.
int32_t declaredBytes(int32_t width, int32_t unit) {
  return width == -1 ? 0 : width * unit + static_cast<int32_t>(VARSTR_HEADER_SIZE);
}

}  // namespace

Decoder decoderOf(const TypeRow &row) { return codecs()[row.code].decode; }

Writer textWriterFor(const SUdfColumn &column) {
  if (const TypeRow *row = writableRow(column)) return codecs()[row->code].text;
  if (Writer integer = integerWriterByWidth(column, false)) return integer;
  return writeFixedHexText;
}

Writer jsonWriterFor(const SUdfColumn &column) {
  if (const TypeRow *row = writableRow(column)) return codecs()[row->code].json;
  if (Writer integer = integerWriterByWidth(column, true)) return integer;
  return writeFixedHexJson;
}

std::string knownTypeNames() {
  std::string names;
  for (const TypeRow &t : typeTable()) {
    if (!names.empty()) names += ", ";
    names += t.name;
    if (t.width == Width::kNeedsWidth) names += "(N)";
    if (t.width == Width::kVariable && t.code != TSDB_DATA_TYPE_JSON) names += "[(N)]";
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
  std::span<const TypeRow> types = typeTable();
  auto found = std::find_if(types.begin(), types.end(), [&](const TypeRow &t) { return base == t.name; });
  if (found == types.end()) {
    throw std::invalid_argument("unknown type '" + std::string(text) + "'; known types: " + knownTypeNames());
  }

  const TypeRow *known = &*found;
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
      // A JSON value's size follows from its tag byte, and a host declares
      // no width for it.
      if (known->code == TSDB_DATA_TYPE_JSON && width != -1) {
        throw std::invalid_argument("type 'json' takes no width: a JSON value's size follows from its tag; "
                                    "drop the ( )");
      }
      // NCHAR content is 4 bytes a character; N counts characters for it.
      int32_t unit = known->unit;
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
  const TypeRow *row = typeRowOf(type.code);
  if (row == nullptr || row->width == Width::kVariable || type.bytes <= 0) return;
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
