#include "udfhost/column.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace udfhost {

namespace {

void throwOnFailure(int32_t code) {
  if (code == TSDB_CODE_OUT_OF_MEMORY) {
    throw std::bad_alloc();
  }
  if (VESK_FAILED(code)) {
    throw std::invalid_argument("column helper refused the value");
  }
}

}  // namespace

Column::Column(int16_t type, int32_t bytes) {
  column_.colMeta.type = type;
  column_.colMeta.bytes = bytes;
}

Column::~Column() { reset(); }

Column::Column(Column &&other) noexcept : column_(other.column_) {
  other.column_.colData = SUdfColumnData{};
  other.column_.hasNull = false;
}

Column &Column::operator=(Column &&other) noexcept {
  if (this != &other) {
    reset();
    column_ = other.column_;
    other.column_.colData = SUdfColumnData{};
    other.column_.hasNull = false;
  }
  return *this;
}

void Column::reset() {
  SUdfColumnData &data = column_.colData;
  if (isVarLength()) {
    std::free(data.varLenCol.varOffsets);
    std::free(data.varLenCol.payload);
  } else {
    std::free(data.fixLenCol.nullBitmap);
    std::free(data.fixLenCol.data);
  }
  data = SUdfColumnData{};
  column_.hasNull = false;
}

void Column::appendNull() {
  int32_t row = rows();
  throwOnFailure(udfColDataSet(&column_, static_cast<uint32_t>(row), nullptr, true));
}

void Column::appendFixed(std::span<const char> value) {
  if (isVarLength() || static_cast<int64_t>(value.size()) != column_.colMeta.bytes) {
    throw std::invalid_argument("fixed-width value does not match the column's width");
  }
  throwOnFailure(udfColDataSet(&column_, static_cast<uint32_t>(rows()), value.data(), false));
}

void Column::appendEncoded(std::string_view value) {
  if (!isVarLength()) {
    throw std::invalid_argument("encoded value for a fixed-width column");
  }
  // The helper reads the prefix (and a JSON tag) before it knows the size.
  bool json = column_.colMeta.type == TSDB_DATA_TYPE_JSON;
  size_t header = json ? (!value.empty() && value[0] == TSDB_DATA_TYPE_NCHAR ? 3 : 1) : VARSTR_HEADER_SIZE;
  int32_t size = value.size() < header ? -1 : udfColVarValueSize(column_.colMeta.type, value.data());
  if (size < 0 || static_cast<size_t>(size) != value.size()) {
    throw std::invalid_argument("encoded value's size does not match its prefix or tag");
  }
  throwOnFailure(udfColDataSet(&column_, static_cast<uint32_t>(rows()), value.data(), false));
}

void Column::appendPrefixedGrowing(std::string_view content) {
  if (!isVarLength() || column_.colMeta.type == TSDB_DATA_TYPE_JSON) {
    throw std::invalid_argument("prefixed value for a column that holds none");
  }
  if (content.size() > UINT16_MAX) {
    throw std::invalid_argument("value too long for its length prefix");
  }
  // The same rules and growth as udfColDataSet, without the value in hand.
  int32_t row = rows();
  if (row == INT32_MAX) throw std::bad_alloc();
  SUdfVarLenCol &vc = column_.colData.varLenCol;
  int64_t valueLen = static_cast<int64_t>(VARSTR_HEADER_SIZE + content.size());
  int64_t needed = static_cast<int64_t>(static_cast<uint32_t>(vc.payloadLen)) + valueLen;
  throwOnFailure(needed > vc.payloadAllocLen ? udfColGrowPayload_(&column_, row, needed)
                                             : udfColEnsureCapacity(&column_, row + 1));
  char *at = vc.payload + vc.payloadLen;
  varDataSetLen(at, content.size());
  if (!content.empty()) std::memcpy(at + VARSTR_HEADER_SIZE, content.data(), content.size());
  vc.varOffsets[row] = vc.payloadLen;
  vc.payloadLen += static_cast<int32_t>(valueLen);
  column_.colData.numOfRows = row + 1;
}

char *Column::roomForValue(size_t bytes) {
  if (!isVarLength()) throw std::invalid_argument("variable-length value for a fixed-width column");
  int32_t row = rows();
  if (row == INT32_MAX || bytes > INT32_MAX) throw std::bad_alloc();
  SUdfVarLenCol &vc = column_.colData.varLenCol;
  int64_t needed = static_cast<int64_t>(static_cast<uint32_t>(vc.payloadLen)) + static_cast<int64_t>(bytes);
  throwOnFailure(needed > vc.payloadAllocLen ? udfColGrowPayload_(&column_, row, needed)
                                             : udfColEnsureCapacity(&column_, row + 1));
  return vc.payload + vc.payloadLen;
}

void Column::keepWritten(size_t bytes) {
  int32_t row = rows();
  SUdfVarLenCol &vc = column_.colData.varLenCol;
  vc.varOffsets[row] = vc.payloadLen;
  vc.payloadLen += static_cast<int32_t>(bytes);
  column_.colData.numOfRows = row + 1;
}

Block::Block(int32_t numOfRows, std::vector<Column> columns) : columns_(std::move(columns)) {
  block_.numOfRows = numOfRows;
  relink();
}

Block::Block(Block &&other) noexcept
    : columns_(std::move(other.columns_)), block_(other.block_) {
  relink();
}

Block &Block::operator=(Block &&other) noexcept {
  columns_ = std::move(other.columns_);
  block_ = other.block_;
  relink();
  return *this;
}

void Block::relink() {
  pointers_.clear();
  for (Column &column : columns_) {
    pointers_.push_back(column.get());
  }
  block_.numOfCols = static_cast<int32_t>(pointers_.size());
  block_.udfCols = pointers_.empty() ? nullptr : pointers_.data();
}

}  // namespace udfhost
