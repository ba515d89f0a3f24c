// Random sequences of column helper calls (grow, set, set null, read) on
// columns of every kind, with realloc() failures injected at random. After
// every step the column is held to the invariants and to a reference model
// of what each row, the row count, the capacity and hasNull must be.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "failing_realloc.h"
#include "udfhost/checker.h"
#include "udfhost/column.h"

namespace {

struct Kind {
  int16_t type;
  int32_t bytes;
};

const Kind kKinds[] = {
    {TSDB_DATA_TYPE_TINYINT, 1}, {TSDB_DATA_TYPE_SMALLINT, 2}, {TSDB_DATA_TYPE_VARBINARY, 3},
    {TSDB_DATA_TYPE_INT, 4},     {TSDB_DATA_TYPE_BIGINT, 8},   {TSDB_DATA_TYPE_DECIMAL, 16},
    {TSDB_DATA_TYPE_NULL, 0},    {TSDB_DATA_TYPE_VARCHAR, 0},  {TSDB_DATA_TYPE_JSON, 0},
    {TSDB_DATA_TYPE_NCHAR, 0},
};

[[noreturn]] void fail(const char *what, long row = -1) {
  std::fprintf(stderr, "model mismatch: %s (row %ld)\n", what, row);
  std::abort();
}

void require(bool ok, const char *what, long row = -1) {
  if (!ok) fail(what, row);
}

class Input {
 public:
  Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::string bytes(size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(byte()));
    return out;
  }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
};

enum class RowState { kUnwritten, kNull, kValue };

struct Model {
  std::vector<RowState> state;
  std::vector<std::string> value;
  int32_t numOfRows = 0;
  int32_t rowsAlloc = 0;
  int32_t payloadLen = 0;
  bool hasNull = false;
  std::string firstValue;  // at offset 0 of the payload, where unwritten var rows point

  void touch(int32_t row) {
    if (static_cast<int32_t>(state.size()) <= row) {
      state.resize(row + 1, RowState::kUnwritten);
      value.resize(row + 1);
    }
    if (numOfRows <= row) numOfRows = row + 1;
  }
};

int32_t grownCapacity(int32_t rowsAlloc, int32_t wanted) {
  if (rowsAlloc >= wanted) return rowsAlloc;
  int32_t capacity = rowsAlloc < 8 ? 8 : rowsAlloc;
  while (capacity < wanted) capacity = static_cast<int32_t>(capacity * 1.5);
  return capacity;
}

std::string makeVarValue(Input &in, int16_t type, bool &valid) {
  valid = true;
  if (type == TSDB_DATA_TYPE_JSON) {
    uint8_t pick = in.byte();
    switch (pick % 6) {
      case 0: return std::string(1, '\0');
      case 1: return std::string{TSDB_DATA_TYPE_BOOL, static_cast<char>(in.byte())};
      case 2: return std::string(1, TSDB_DATA_TYPE_BIGINT) + in.bytes(8);
      case 3: return std::string(1, TSDB_DATA_TYPE_DOUBLE) + in.bytes(8);
      case 4: {
        uint8_t len = in.byte() % 24;
        std::string v = {TSDB_DATA_TYPE_NCHAR, static_cast<char>(len), 0};
        return v + in.bytes(len);
      }
      default:
        valid = false;  // a tag that names no JSON type
        return std::string(1, static_cast<char>(pick | 0x40)) + in.bytes(4);
    }
  }
  uint8_t len = in.byte() % 40;
  std::string v = {static_cast<char>(len), 0};
  return v + in.bytes(len);
}

void checkAgainstModel(const udfhost::Column &column, const Model &m) {
  const SUdfColumn &c = *column.get();
  std::vector<udfhost::Violation> violations = udfhost::checkColumnStructure(c);
  if (!violations.empty()) {
    std::fprintf(stderr, "invariant: %s\n", violations[0].message.c_str());
    fail("column invariant broken", violations[0].row);
  }
  require(c.colData.numOfRows == m.numOfRows, "numOfRows");
  require(c.colData.rowsAlloc == m.rowsAlloc, "rowsAlloc");
  require(c.hasNull == m.hasNull, "hasNull");
  bool var = IS_VAR_DATA_TYPE(c.colMeta.type);
  if (var) require(c.colData.varLenCol.payloadLen == m.payloadLen, "payloadLen");
  for (int32_t r = 0; r < m.numOfRows; ++r) {
    RowState s = r < static_cast<int32_t>(m.state.size()) ? m.state[r] : RowState::kUnwritten;
    bool isNull = udfColDataIsNull(&c, r);
    switch (s) {
      case RowState::kNull:
        require(isNull, "null row reads as not null", r);
        break;
      case RowState::kUnwritten:
        if (var && c.colMeta.type == TSDB_DATA_TYPE_JSON && !m.firstValue.empty()) {
          require(isNull == (m.firstValue[0] == 0), "unwritten JSON row", r);
        } else {
          require(!isNull, "unwritten row reads as null", r);
        }
        break;
      case RowState::kValue: {
        bool jsonNull = c.colMeta.type == TSDB_DATA_TYPE_JSON && !m.value[r].empty() && m.value[r][0] == 0;
        require(isNull == jsonNull, "value row null state", r);
        require(m.value[r].empty() ||
                    std::memcmp(udfColDataGetData(&c, r), m.value[r].data(), m.value[r].size()) == 0,
                "stored bytes", r);
        break;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input in(data, size);
  const Kind kind = kKinds[in.byte() % std::size(kKinds)];
  udfhost::Column column(kind.type, kind.bytes);
  Model m;
  const bool var = IS_VAR_DATA_TYPE(kind.type);

  for (int step = 0; step < 400 && !in.empty(); ++step) {
    uint8_t op = in.byte();
    int32_t row = in.byte() | ((op & 0x30) << 4);  // 0 .. 1023
    uint8_t failAt = (op & 0xC0) == 0xC0 ? 1 + (in.byte() % 3) : 0;
    int32_t before = m.rowsAlloc;

    switch (op % 5) {
      case 0: {  // store a value
        bool valid = true;
        std::string value = var ? makeVarValue(in, kind.type, valid) : in.bytes(kind.bytes);
        if (failAt) failing_realloc::failNth(failAt);
        int32_t code = udfColDataSet(column.get(), static_cast<uint32_t>(row), value.data(), false);
        failing_realloc::disarm();
        if (!valid) {
          require(code == TSDB_CODE_UDF_INVALID_VALUE, "invalid JSON tag accepted", row);
          break;
        }
        if (code != TSDB_CODE_SUCCESS) {
          require(failAt != 0 && code == TSDB_CODE_OUT_OF_MEMORY, "unexpected failure", row);
          // Growth of the row capacity may have succeeded before the payload failed.
          if (column->colData.rowsAlloc != before) {
            require(column->colData.rowsAlloc == grownCapacity(before, row + 1), "capacity after payload failure");
            m.rowsAlloc = column->colData.rowsAlloc;
          }
          break;
        }
        m.rowsAlloc = grownCapacity(before, row + 1);
        m.touch(row);
        m.state[row] = RowState::kValue;
        if (kind.type == TSDB_DATA_TYPE_NULL) value.clear();
        m.value[row] = var ? value : value.substr(0, kind.bytes);
        if (var) {
          if (m.payloadLen == 0) m.firstValue = value;
          m.payloadLen += static_cast<int32_t>(value.size());
        }
        break;
      }
      case 1: {  // mark null
        if (failAt) failing_realloc::failNth(failAt);
        udfColDataSetNull(column.get(), row);
        failing_realloc::disarm();
        if (column->colData.rowsAlloc <= row) {
          require(failAt != 0, "set null failed without a failing realloc", row);
          break;
        }
        m.rowsAlloc = grownCapacity(before, row + 1);
        m.touch(row);
        m.state[row] = RowState::kNull;
        m.hasNull = true;
        break;
      }
      case 2: {  // grow, sometimes past every limit
        int32_t wanted = (op & 8) ? (row * 7) : (op & 4) ? INT32_MAX - row : 1485738817 + row;
        if (failAt) failing_realloc::failNth(failAt);
        int32_t code = udfColEnsureCapacity(column.get(), wanted);
        failing_realloc::disarm();
        if (!(op & 8)) {
          require(code == TSDB_CODE_OUT_OF_MEMORY && column->colData.rowsAlloc == before, "limit not refused");
        } else if (code == TSDB_CODE_SUCCESS) {
          m.rowsAlloc = grownCapacity(before, wanted);
        } else {
          require(failAt != 0 && column->colData.rowsAlloc == before, "growth failure changed capacity");
        }
        break;
      }
      case 3: {  // rows whose successor overflows write nothing
        int32_t bad = (op & 8) ? -1 - row : INT32_MAX;
        udfColDataSetNull(column.get(), bad);
        require(udfColDataSet(column.get(), static_cast<uint32_t>(bad), "12345678", false) < 0, "bad row stored");
        break;
      }
      default:  // read only: the check below reads every row
        break;
    }
    checkAgainstModel(column, m);
  }
  return 0;
}
