#include "block_bytes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace udffuzz {

namespace {

using udfhost::Form;

constexpr uint8_t kNullMarkers = 1;
// A length byte holds at most this many bytes or characters.
constexpr size_t kMaxLength = 255;

enum JsonKind : uint8_t { kJsonNull, kJsonBool, kJsonBigint, kJsonDouble, kJsonString, kJsonKinds };

// Reads the bytes front to back; past the end every byte is zero.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  uint8_t byte() { return at_ < bytes_.size() ? bytes_[at_++] : 0; }
  void read(char *out, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(byte());
  }
  template <typename T>
  T value() {
    T v;
    char raw[sizeof(T)];
    read(raw, sizeof raw);
    std::memcpy(&v, raw, sizeof v);
    return v;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
};

template <typename T>
void appendRaw(std::string &out, T value) {
  char raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof raw);
  out.append(raw, sizeof raw);
}

// How the type's values are held. Throws std::invalid_argument for a code no
// row has (the argument types' parser makes none).
Form formOf(const udfrun::TypeSpec &type) {
  const udfhost::TypeRow *row = udfhost::typeRowOf(type.code);
  if (row == nullptr) throw std::invalid_argument("type code " + std::to_string(type.code) + " is unknown");
  return row->form;
}

// The most bytes (or, for NCHAR and JSON strings, characters) one value of
// the type holds in the layout.
size_t maxLength(const udfrun::TypeSpec &type) {
  size_t most = type.maxContent > 0 ? static_cast<size_t>(type.maxContent) : 0;
  if (formOf(type) == Form::kUcs4 || formOf(type) == Form::kJson) most /= 4;
  return std::min(most, kMaxLength);
}

// A code point udfrun writes as UTF-8 and reads back unchanged.
bool validCodePoint(uint32_t cp) { return cp < 0x110000 && (cp < 0xD800 || cp > 0xDFFF); }

// The NaN udfrun reads from "nan": a NaN's sign and payload do not survive
// the reproducer's text.
template <typename T>
T canonical(T v) {
  return std::isnan(v) ? std::numeric_limits<T>::quiet_NaN() : v;
}

void readPrefixedText(Reader &in, std::string &value, size_t most, bool wide) {
  size_t length = in.byte();
  length %= most + 1;
  size_t at = value.size();
  value.append(2, '\0');
  for (size_t i = 0; i < length; ++i) {
    if (wide) {
      // Other code points are left out rather than changed: every
      // character's bytes in the input are then its value, where the
      // engine looks for a value it saw compared.
      uint32_t cp = in.value<uint32_t>();
      if (validCodePoint(cp)) appendRaw(value, cp);
    } else {
      value.push_back(static_cast<char>(in.byte()));
    }
  }
  udfVarDataWriteLen(value.data() + at, static_cast<VarDataLenT>(value.size() - at - VARSTR_HEADER_SIZE));
}

void readValue(Reader &in, const udfrun::TypeSpec &type, udfhost::Column &column, std::string &value) {
  value.clear();
  switch (formOf(type)) {
    case Form::kBool: value.push_back(static_cast<char>(in.byte() & 1)); break;
    case Form::kFloat:
      if (type.bytes == 4) {
        appendRaw(value, canonical(in.value<float>()));
      } else {
        appendRaw(value, canonical(in.value<double>()));
      }
      break;
    case Form::kText:
    case Form::kHexBytes: readPrefixedText(in, value, maxLength(type), false); break;
    case Form::kUcs4: readPrefixedText(in, value, maxLength(type), true); break;
    case Form::kJson: {
      uint8_t kind = in.byte() % kJsonKinds;
      switch (kind) {
        case kJsonNull: value.push_back(TSDB_DATA_TYPE_NULL); break;
        case kJsonBool:
          value.push_back(TSDB_DATA_TYPE_BOOL);
          value.push_back(static_cast<char>(in.byte() & 1));
          break;
        case kJsonBigint:
          value.push_back(TSDB_DATA_TYPE_BIGINT);
          appendRaw(value, in.value<int64_t>());
          break;
        case kJsonDouble:
          value.push_back(TSDB_DATA_TYPE_DOUBLE);
          appendRaw(value, canonical(in.value<double>()));
          break;
        default:
          value.push_back(TSDB_DATA_TYPE_NCHAR);
          readPrefixedText(in, value, maxLength(type), true);
          break;
      }
      break;
    }
    default:  // integers, timestamps and the opaque fixed-width types: their bytes
      value.resize(static_cast<size_t>(type.bytes));
      in.read(value.data(), value.size());
      break;
  }
  if (column.isVarLength()) {
    column.appendEncoded(value);
  } else {
    column.appendFixed(value);
  }
}

void writePrefixedText(std::string &out, const char *prefixed, size_t most, bool wide) {
  size_t bytes = udfVarDataReadLen(prefixed);
  size_t length = std::min(wide ? bytes / 4 : bytes, most);
  out.push_back(static_cast<char>(length));
  out.append(prefixed + VARSTR_HEADER_SIZE, wide ? length * 4 : length);
}

void writeValue(std::string &out, const SUdfColumn &column, int32_t row, const udfrun::TypeSpec &type) {
  const char *data = udfColDataGetData(&column, row);
  switch (formOf(type)) {
    case Form::kText:
    case Form::kHexBytes: writePrefixedText(out, data, maxLength(type), false); return;
    case Form::kUcs4: writePrefixedText(out, data, maxLength(type), true); return;
    case Form::kJson:
      switch (static_cast<uint8_t>(data[0])) {
        case TSDB_DATA_TYPE_NULL: out.push_back(kJsonNull); return;
        case TSDB_DATA_TYPE_BOOL:
          out.push_back(kJsonBool);
          out.push_back(data[1]);
          return;
        case TSDB_DATA_TYPE_BIGINT:
          out.push_back(kJsonBigint);
          out.append(data + 1, 8);
          return;
        case TSDB_DATA_TYPE_DOUBLE:
          out.push_back(kJsonDouble);
          out.append(data + 1, 8);
          return;
        default:
          out.push_back(kJsonString);
          writePrefixedText(out, data + 1, maxLength(type), true);
          return;
      }
    default: out.append(data, static_cast<size_t>(type.bytes)); return;
  }
}

}  // namespace

DecodedBlock decodeBlock(std::span<const uint8_t> bytes, const std::vector<udfrun::ArgumentColumn> &columns,
                         int32_t maxRows) {
  Reader in(bytes);
  uint16_t declared = in.value<uint16_t>();
  int32_t rows = maxRows > 0 ? static_cast<int32_t>(declared % (static_cast<uint32_t>(maxRows) + 1)) : 0;
  bool markers = (in.byte() & kNullMarkers) != 0;
  DecodedBlock out;
  out.failRealloc = in.byte();

  std::vector<udfhost::Column> built;
  for (const udfrun::ArgumentColumn &c : columns) built.emplace_back(c.type.code, c.type.bytes);
  std::string value;
  for (int32_t r = 0; r < rows; ++r) {
    for (size_t j = 0; j < columns.size(); ++j) {
      bool null = formOf(columns[j].type) == Form::kNone || (markers && (in.byte() & 1) != 0);
      if (null) {
        built[j].appendNull();
      } else {
        readValue(in, columns[j].type, built[j], value);
      }
    }
  }
  out.block = udfhost::Block(rows, std::move(built));
  return out;
}

std::string encodeBlock(const SUdfDataBlock &block, const std::vector<udfrun::ArgumentColumn> &columns,
                        int64_t failRealloc) {
  bool markers = false;
  for (int32_t j = 0; j < block.numOfCols; ++j) {
    const SUdfColumn &c = *block.udfCols[j];
    for (int32_t r = 0; r < block.numOfRows && !markers; ++r) {
      markers = IS_VAR_DATA_TYPE(c.colMeta.type) ? udfColDataIsNull_var(&c, r) : udfColDataIsNull_f(&c, r);
    }
  }
  std::string out;
  appendRaw(out, static_cast<uint16_t>(block.numOfRows));
  out.push_back(markers ? kNullMarkers : 0);
  out.push_back(static_cast<char>(failRealloc));
  for (int32_t r = 0; r < block.numOfRows; ++r) {
    for (int32_t j = 0; j < block.numOfCols && static_cast<size_t>(j) < columns.size(); ++j) {
      const SUdfColumn &c = *block.udfCols[j];
      if (formOf(columns[j].type) == Form::kNone) continue;
      bool null = IS_VAR_DATA_TYPE(c.colMeta.type) ? udfColDataIsNull_var(&c, r) : udfColDataIsNull_f(&c, r);
      if (markers) out.push_back(null ? 1 : 0);
      if (!null) writeValue(out, c, r, columns[j].type);
    }
  }
  return out;
}

size_t longestInput(const std::vector<udfrun::ArgumentColumn> &columns, int32_t maxRows) {
  size_t row = 0;
  for (const udfrun::ArgumentColumn &c : columns) {
    size_t value;
    switch (formOf(c.type)) {
      case Form::kNone: value = 0; break;
      case Form::kText:
      case Form::kHexBytes: value = 1 + maxLength(c.type); break;
      case Form::kUcs4: value = 1 + 4 * maxLength(c.type); break;
      case Form::kJson: value = 2 + std::max<size_t>(8, 4 * maxLength(c.type)); break;
      default: value = static_cast<size_t>(c.type.bytes); break;
    }
    row += 1 + value;  // and the null marker
  }
  return std::min<size_t>(4 + row * static_cast<size_t>(std::max(maxRows, 1)), 4096);
}

std::string firstInput(const std::vector<udfrun::ArgumentColumn> &columns) {
  std::string out;
  appendRaw(out, uint16_t{1});
  out.push_back(0);
  out.push_back(0);
  for (size_t j = 0; j < columns.size(); ++j) {
    const udfrun::TypeSpec &type = columns[j].type;
    char filler = static_cast<char>('a' + j % 26);
    size_t length = std::min<size_t>(16, maxLength(type));
    switch (formOf(type)) {
      case Form::kNone: break;
      case Form::kText:
      case Form::kHexBytes:
        out.push_back(static_cast<char>(length));
        out.append(length, filler);
        break;
      case Form::kJson: out.push_back(kJsonString); [[fallthrough]];
      case Form::kUcs4:
        out.push_back(static_cast<char>(length));
        for (size_t i = 0; i < length; ++i) appendRaw(out, static_cast<uint32_t>(filler));
        break;
      case Form::kBool: out.push_back(1); break;
      default: out.append(static_cast<size_t>(type.bytes), filler); break;
    }
  }
  return out;
}

}  // namespace udffuzz
