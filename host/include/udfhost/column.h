// Columns and blocks owned the way the host owns them: every buffer is a
// C-heap block, and whatever a plug-in left in a column is freed with it.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "veskudf.h"

namespace udfhost {

// One SUdfColumn and its buffers. Values are appended through the interface
// header's own helpers, so argument columns are laid out exactly as a
// plug-in's helpers expect. Appends throw std::bad_alloc when growth fails.
class Column {
 public:
  // An empty column: no rows, no capacity, null buffers.
  Column(int16_t type, int32_t bytes);
  ~Column();
  Column(Column &&other) noexcept;
  Column &operator=(Column &&other) noexcept;
  Column(const Column &) = delete;
  Column &operator=(const Column &) = delete;

  SUdfColumn *get() { return &column_; }
  const SUdfColumn *get() const { return &column_; }
  SUdfColumn *operator->() { return &column_; }
  const SUdfColumn *operator->() const { return &column_; }

  bool isVarLength() const { return IS_VAR_DATA_TYPE(column_.colMeta.type); }
  int32_t rows() const { return column_.colData.numOfRows; }

  void appendNull();
  // A fixed-width value: exactly colMeta.bytes bytes.
  void appendFixed(std::span<const char> value);
  // The same for a value of sizeof(T) bytes, written here while the column
  // has room and the row's null flag is clear (every row but a few of a
  // block), so that the common case is a store, not a call.
  template <typename T>
  void appendValue(T value) {
    SUdfColumnData &cd = column_.colData;
    int32_t row = cd.numOfRows;
    if (column_.colMeta.bytes == static_cast<int32_t>(sizeof(T)) && !isVarLength() &&
        column_.colMeta.type != TSDB_DATA_TYPE_NULL && row >= 0 &&
        row < cd.rowsAlloc && !udfColDataIsNull_f(&column_, row)) {
      std::memcpy(cd.fixLenCol.data + static_cast<size_t>(row) * sizeof(T), &value, sizeof(T));
      cd.numOfRows = row + 1;
      return;
    }
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    appendFixed(std::span<const char>(bytes, sizeof(T)));
  }
  // A complete variable-length value as stored (prefix or JSON tag included).
  void appendEncoded(std::string_view value);
  // A length-prefixed value (not JSON) from its content alone: the prefix
  // and the bytes written straight into the payload, with no encoded copy
  // built first. Throws std::invalid_argument past the prefix's 65535.
  // Written here while the column has room for the row and the value, as
  // appendValue is.
  void appendPrefixed(std::string_view content) {
    SUdfVarLenCol &vc = column_.colData.varLenCol;
    int32_t row = column_.colData.numOfRows;
    // payloadLen read as unsigned, as the growth path reads it: a negative
    // one never has room.
    uint64_t end = uint64_t{static_cast<uint32_t>(vc.payloadLen)} + VARSTR_HEADER_SIZE + content.size();
    if (isVarLength() && column_.colMeta.type != TSDB_DATA_TYPE_JSON && content.size() <= UINT16_MAX &&
        row >= 0 && row < column_.colData.rowsAlloc && end <= static_cast<uint64_t>(vc.payloadAllocLen)) {
      char *at = vc.payload + vc.payloadLen;
      varDataSetLen(at, content.size());
      if (!content.empty()) std::memcpy(at + VARSTR_HEADER_SIZE, content.data(), content.size());
      vc.varOffsets[row] = vc.payloadLen;
      vc.payloadLen = static_cast<int32_t>(end);
      column_.colData.numOfRows = row + 1;
      return;
    }
    appendPrefixedGrowing(content);
  }
  // For a variable-length value built in place: room for up to `bytes` at
  // the payload's end, written there by the caller, then kept as the next
  // row by keepWritten with its size as stored (nothing is kept without it).
  // Throws std::bad_alloc when the column cannot grow.
  char *roomForValue(size_t bytes);
  void keepWritten(size_t bytes);

  // Frees every buffer and returns the column to empty.
  void reset();

 private:
  // appendPrefixed's checks and growth.
  void appendPrefixedGrowing(std::string_view content);

  SUdfColumn column_{};
};

// The arguments of one call: columns in argument order and the block record
// that points at them. The record stays valid while the Block lives.
class Block {
 public:
  Block(int32_t numOfRows, std::vector<Column> columns);
  Block(Block &&other) noexcept;
  Block &operator=(Block &&other) noexcept;
  Block(const Block &) = delete;
  Block &operator=(const Block &) = delete;

  SUdfDataBlock *get() { return &block_; }
  const SUdfDataBlock *get() const { return &block_; }
  int32_t rows() const { return block_.numOfRows; }
  std::vector<Column> &columns() { return columns_; }
  const std::vector<Column> &columns() const { return columns_; }

 private:
  void relink();

  std::vector<Column> columns_;
  std::vector<SUdfColumn *> pointers_;
  SUdfDataBlock block_{};
};

}  // namespace udfhost
