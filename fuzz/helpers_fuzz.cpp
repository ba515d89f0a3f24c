// Random sequences of column helper calls (grow, set, set null, read) on
// columns of every kind, with realloc() failures injected at random, held to
// a reference model of what each row, the row count, the capacity and
// hasNull must be. The model is checked as it changes: after every step the
// counts, the row written and the rows that step brought into the count;
// every row and the column invariants once at the end.
//
// A corrupt step puts one count (or a buffer pointer, or a NULL-typed
// column's width) out of line, either in the column the earlier steps built
// or, as the first step, in an empty one; then makes one call that must be
// refused: TSDB_CODE_UDF_INVALID_COLUMN, no realloc(), every field and every
// buffer byte as before. The corruption is then undone and the sequence goes
// on.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "failing_realloc.h"
#include "udfhost/checker.h"
#include "udfhost/column.h"

// The model and the checks carry no coverage instrumentation: their loops
// over rows would otherwise cost most of each run and guide nothing.
#define FUZZ_UNGUIDED __attribute__((no_sanitize("coverage")))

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

// A value as a helper receives it: at most 41 bytes (a VARCHAR of 39).
struct Value {
  char data[48];
  size_t size = 0;
  void clear() { size = 0; }
  void push(char c) { data[size++] = c; }
};

class Input {
 public:
  Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  FUZZ_UNGUIDED bool empty() const { return pos_ >= size_; }
  FUZZ_UNGUIDED uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  // Appends n bytes of input (zeros once it runs out).
  FUZZ_UNGUIDED void bytes(size_t n, Value &out) {
    size_t take = pos_ + n <= size_ ? n : size_ - pos_;
    std::memcpy(out.data + out.size, data_ + pos_, take);
    std::memset(out.data + out.size + take, 0, n - take);
    out.size += n;
    pos_ += take;
  }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
};

enum class RowState : uint8_t { kUnwritten, kNull, kValue };

constexpr int kSteps = 400;
constexpr int32_t kMaxRow = 1023;  // rows written; growth alone goes further

// Fixed-size and kept from input to input: nothing to allocate per run.
struct Model {
  RowState state[kMaxRow + 1];
  uint32_t valueAt[kMaxRow + 1];   // row's value in `values`
  uint32_t valueLen[kMaxRow + 1];
  char values[kSteps * sizeof(Value::data)];  // every value stored, back to back
  uint32_t valuesUsed = 0;
  int32_t numOfRows = 0;
  int32_t rowsAlloc = 0;
  int32_t payloadLen = 0;
  bool hasNull = false;
  Value firstValue;  // at offset 0 of the payload, where unwritten var rows point

  FUZZ_UNGUIDED void reset() {
    std::memset(state, 0, sizeof(state[0]) * static_cast<size_t>(numOfRows));
    valuesUsed = 0;
    numOfRows = rowsAlloc = payloadLen = 0;
    hasNull = false;
    firstValue.clear();
  }
  FUZZ_UNGUIDED void touch(int32_t row) {
    if (numOfRows <= row) numOfRows = row + 1;
  }
  FUZZ_UNGUIDED void store(int32_t row, const Value &v) {
    touch(row);
    state[row] = RowState::kValue;
    valueAt[row] = valuesUsed;
    valueLen[row] = static_cast<uint32_t>(v.size);
    std::memcpy(values + valuesUsed, v.data, v.size);
    valuesUsed += static_cast<uint32_t>(v.size);
  }
};

int32_t grownCapacity(int32_t rowsAlloc, int32_t wanted) {
  if (rowsAlloc >= wanted) return rowsAlloc;
  int32_t capacity = rowsAlloc < 8 ? 8 : rowsAlloc;
  while (capacity < wanted) capacity = static_cast<int32_t>(capacity * 1.5);
  return capacity;
}

// A value as the column stores it; false for a JSON tag that names no type.
bool makeVarValue(Input &in, int16_t type, Value &v) {
  v.clear();
  if (type == TSDB_DATA_TYPE_JSON) {
    uint8_t pick = in.byte();
    switch (pick % 6) {
      case 0: v.push('\0'); return true;
      case 1: v.push(TSDB_DATA_TYPE_BOOL); v.push(static_cast<char>(in.byte())); return true;
      case 2: v.push(TSDB_DATA_TYPE_BIGINT); in.bytes(8, v); return true;
      case 3: v.push(TSDB_DATA_TYPE_DOUBLE); in.bytes(8, v); return true;
      case 4: {
        uint8_t len = in.byte() % 24;
        v.push(TSDB_DATA_TYPE_NCHAR); v.push(static_cast<char>(len)); v.push(0);
        in.bytes(len, v);
        return true;
      }
      default:
        v.push(static_cast<char>(pick | 0x40));  // a tag that names no JSON type
        in.bytes(4, v);
        return false;
    }
  }
  uint8_t len = in.byte() % 40;
  v.push(static_cast<char>(len)); v.push(0);
  in.bytes(len, v);
  return true;
}

FUZZ_UNGUIDED void checkRow(const SUdfColumn &c, const Model &m, int32_t r) {
  const RowState s = m.state[r];
  const bool isNull = udfColDataIsNull(&c, r);
  switch (s) {
    case RowState::kNull:
      require(isNull, "null row reads as not null", r);
      break;
    case RowState::kUnwritten:
      if (c.colMeta.type == TSDB_DATA_TYPE_JSON && m.firstValue.size > 0) {
        require(isNull == (m.firstValue.data[0] == 0), "unwritten JSON row", r);
      } else {
        require(!isNull, "unwritten row reads as null", r);
      }
      break;
    case RowState::kValue: {
      const char *v = m.values + m.valueAt[r];
      const size_t n = m.valueLen[r];
      bool jsonNull = c.colMeta.type == TSDB_DATA_TYPE_JSON && n > 0 && v[0] == 0;
      require(isNull == jsonNull, "value row null state", r);
      require(n == 0 || std::memcmp(udfColDataGetData(&c, r), v, n) == 0, "stored bytes", r);
      break;
    }
  }
}

FUZZ_UNGUIDED void checkCounts(const SUdfColumn &c, const Model &m) {
  require(c.colData.numOfRows == m.numOfRows, "numOfRows");
  require(c.colData.rowsAlloc == m.rowsAlloc, "rowsAlloc");
  require(c.hasNull == m.hasNull, "hasNull");
  if (IS_VAR_DATA_TYPE(c.colMeta.type)) require(c.colData.varLenCol.payloadLen == m.payloadLen, "payloadLen");
}

FUZZ_UNGUIDED void checkEverything(const SUdfColumn &c, const Model &m) {
  std::vector<udfhost::Violation> violations = udfhost::checkColumnStructure(c);
  if (!violations.empty()) {
    std::fprintf(stderr, "invariant: %s\n", violations[0].message.c_str());
    fail("column invariant broken", violations[0].row);
  }
  checkCounts(c, m);
  for (int32_t r = 0; r < m.numOfRows; ++r) checkRow(c, m, r);
}

// Every field of the record and every byte of its two buffers, at the sizes
// the well-formed column records (a corruption may change those fields).
// The buffers are those of the well-formed column: a corruption may null the
// record's pointers, never the blocks themselves. Kept from call to call
// (malloc, not realloc, which the test's realloc would count).
struct Image {
  char *bytes = nullptr;
  size_t size = 0, capacity = 0;
  FUZZ_UNGUIDED void take(const SUdfColumn &c, const SUdfColumn &wellFormed, int32_t len1, int32_t len2) {
    const char *p1 = reinterpret_cast<const char *>(wellFormed.colData.fixLenCol.nullBitmap);
    const char *p2 = wellFormed.colData.fixLenCol.data;
    size_t n1 = p1 != nullptr ? static_cast<size_t>(len1) : 0;
    size_t n2 = p2 != nullptr ? static_cast<size_t>(len2) : 0;
    size = sizeof(c) + n1 + n2;
    if (size > capacity) {
      std::free(bytes);
      capacity = size * 2;
      bytes = static_cast<char *>(std::malloc(capacity));
    }
    std::memcpy(bytes, &c, sizeof(c));
    if (n1 != 0) std::memcpy(bytes + sizeof(c), p1, n1);
    if (n2 != 0) std::memcpy(bytes + sizeof(c) + n1, p2, n2);
  }
  FUZZ_UNGUIDED bool operator==(const Image &o) const {
    return size == o.size && std::memcmp(bytes, o.bytes, size) == 0;
  }
};

// Puts one thing out of line in a column the helpers left well formed and
// makes one call that must be refused; undoes the corruption afterwards.
// Returns false when the pick does not apply to this column's state.
bool corruptAndCall(Input &in, SUdfColumn &c, uint8_t op) {
  const bool var = IS_VAR_DATA_TYPE(c.colMeta.type);
  SUdfColumnData &cd = c.colData;
  const SUdfColumn saved = c;
  // The true sizes of the two buffers, before any field moves.
  const int32_t len1 = var ? cd.varLenCol.varOffsetsLen : cd.fixLenCol.nullBitmapLen;
  const int32_t len2 = var ? cd.varLenCol.payloadAllocLen : cd.fixLenCol.dataLen;
  const uint8_t pick = in.byte();
  const uint8_t amount = in.byte();
  const int32_t small = 1 + amount;
  const int32_t huge[] = {-1, -100, INT32_MIN, -small};
  const int32_t bad = huge[amount & 3];

  // What the refused call must need: growth, or a variable-length store.
  enum class Needs { kGrowth, kVarStore, kValueStore } needs = Needs::kGrowth;
  void *&ptr1 = reinterpret_cast<void *&>(cd.fixLenCol.nullBitmap);
  char *&ptr2 = cd.fixLenCol.data;
  const bool hasDataArea = !var && c.colMeta.type != TSDB_DATA_TYPE_NULL && c.colMeta.bytes > 0;
  static Value value;
  value.clear();
  switch (pick % 10) {
    case 0: cd.rowsAlloc = bad; break;
    case 1: cd.numOfRows = bad; break;
    case 2:
      if (cd.rowsAlloc >= INT32_MAX - small) return false;
      cd.numOfRows = cd.rowsAlloc + small;
      break;
    case 3:  // a null flag or offset array behind rows that exist
    case 4:
      if (cd.numOfRows == 0 || ptr1 == nullptr) return false;
      ptr1 = nullptr;
      break;
    case 5:  // a null data area behind rows that exist
      if (!hasDataArea || cd.numOfRows == 0 || ptr2 == nullptr) return false;
      ptr2 = nullptr;
      break;
    default:
      if (c.colMeta.type == TSDB_DATA_TYPE_NULL) {
        c.colMeta.bytes = (pick & 1) ? small : bad;
        needs = Needs::kValueStore;
        break;
      }
      if (!var) return false;
      needs = Needs::kVarStore;
      if (!makeVarValue(in, c.colMeta.type, value)) return false;
      switch (pick % 10) {
        case 6: cd.varLenCol.payloadLen = bad; break;
        case 7: cd.varLenCol.payloadAllocLen = bad; break;
        case 8:
          if (cd.varLenCol.payloadAllocLen >= INT32_MAX - small) return false;
          cd.varLenCol.payloadLen = cd.varLenCol.payloadAllocLen + small;
          break;
        default: {  // a null payload to be grown while values are in use
          const int64_t size = static_cast<int64_t>(value.size);
          if (cd.varLenCol.payload == nullptr || cd.varLenCol.payloadLen == 0) return false;
          // A store into room there is the host's contract, not refused.
          if (cd.varLenCol.payloadLen + size <= cd.varLenCol.payloadAllocLen) return false;
          cd.varLenCol.payload = nullptr;
          break;
        }
      }
      break;
  }

  // A row that needs growth: at or past the capacity the column really has.
  int32_t row = saved.colData.rowsAlloc + (in.byte() & 31);
  if (needs != Needs::kGrowth) row = in.byte();  // any row, within the capacity or not
  static Image before, after;  // kept, so that their strings keep their capacity
  before.take(c, saved, len1, len2);
  failing_realloc::resetCalls();
  int32_t code = TSDB_CODE_UDF_INVALID_COLUMN;
  const char eight[16] = {1, 2, 3, 4, 5, 6, 7, 8};
  switch (needs) {
    case Needs::kGrowth:
      switch (op & 3) {
        case 0: code = udfColEnsureCapacity(&c, row + 1); break;
        case 1: udfColDataSetNull(&c, row); break;
        case 2: code = udfColDataSet(&c, static_cast<uint32_t>(row), nullptr, true); break;
        default: {
          if (var && !makeVarValue(in, c.colMeta.type, value)) {
            value.clear();
            value.push('\0');
          }
          code = udfColDataSet(&c, static_cast<uint32_t>(row), var ? value.data : eight, false);
          break;
        }
      }
      break;
    case Needs::kVarStore:
      code = udfColDataSet(&c, static_cast<uint32_t>(row), value.data, false);
      break;
    case Needs::kValueStore:
      code = udfColDataSet(&c, static_cast<uint32_t>(row), eight, false);
      break;
  }
  require(code == TSDB_CODE_UDF_INVALID_COLUMN, "inconsistent column not refused", row);
  require(failing_realloc::calls() == 0, "refused call resized a buffer", row);
  after.take(c, saved, len1, len2);
  require(after == before, "refused call changed the column", row);
  c = saved;
  return true;
}

// After a step: the counts, the row it wrote and the rows it brought into
// the count.
FUZZ_UNGUIDED void checkStep(const SUdfColumn &c, const Model &m, int32_t countedBefore, int32_t written) {
  checkCounts(c, m);
  if (written >= 0) checkRow(c, m, written);
  for (int32_t r = countedBefore; r < m.numOfRows; ++r) {
    if (r != written) checkRow(c, m, r);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input in(data, size);
  const Kind kind = kKinds[in.byte() % std::size(kKinds)];
  udfhost::Column column(kind.type, kind.bytes);
  SUdfColumn &c = *column.get();
  static Model m;
  m.reset();
  const bool var = IS_VAR_DATA_TYPE(kind.type);
  static Value value;

  for (int step = 0; step < kSteps && !in.empty(); ++step) {
    uint8_t op = in.byte();
    // Mostly rows 0 .. 255: small buffers keep each input quick; 0 .. 1023
    // now and then.
    int32_t row = in.byte();
    if ((op & 0x30) == 0x30) row |= (in.byte() & 3) << 8;
    uint8_t failAt = (op & 0xC0) == 0xC0 ? 1 + (in.byte() % 3) : 0;
    const int32_t before = m.rowsAlloc;
    const int32_t countedBefore = m.numOfRows;
    int32_t written = -1;

    switch (op % 6) {
      case 0: {  // store a value
        value.clear();
        bool valid = true;
        if (var) {
          valid = makeVarValue(in, kind.type, value);
        } else {
          in.bytes(static_cast<size_t>(kind.bytes), value);
        }
        if (failAt) failing_realloc::failNth(failAt);
        int32_t code = udfColDataSet(&c, static_cast<uint32_t>(row), value.data, false);
        failing_realloc::disarm();
        if (!valid) {
          require(code == TSDB_CODE_UDF_INVALID_VALUE, "invalid JSON tag accepted", row);
          break;
        }
        if (code != TSDB_CODE_SUCCESS) {
          require(failAt != 0 && code == TSDB_CODE_OUT_OF_MEMORY, "unexpected failure", row);
          // Growth of the row capacity may have succeeded before the payload failed.
          if (c.colData.rowsAlloc != before) {
            require(c.colData.rowsAlloc == grownCapacity(before, row + 1), "capacity after payload failure");
            m.rowsAlloc = c.colData.rowsAlloc;
          }
          break;
        }
        m.rowsAlloc = grownCapacity(before, row + 1);
        if (kind.type == TSDB_DATA_TYPE_NULL) value.clear();
        m.store(row, value);
        if (var) {
          if (m.payloadLen == 0) m.firstValue = value;
          m.payloadLen += static_cast<int32_t>(value.size);
        }
        written = row;
        break;
      }
      case 1: {  // mark null
        if (failAt) failing_realloc::failNth(failAt);
        udfColDataSetNull(&c, row);
        failing_realloc::disarm();
        if (c.colData.rowsAlloc <= row) {
          require(failAt != 0, "set null failed without a failing realloc", row);
          break;
        }
        m.rowsAlloc = grownCapacity(before, row + 1);
        m.touch(row);
        m.state[row] = RowState::kNull;
        m.hasNull = true;
        written = row;
        break;
      }
      case 2: {  // grow, sometimes past every limit
        int32_t wanted = (op & 8) ? (row * 7) : (op & 4) ? INT32_MAX - row : 1485738817 + row;
        if (failAt) failing_realloc::failNth(failAt);
        int32_t code = udfColEnsureCapacity(&c, wanted);
        failing_realloc::disarm();
        if (!(op & 8)) {
          require(code == TSDB_CODE_OUT_OF_MEMORY && c.colData.rowsAlloc == before, "limit not refused");
        } else if (code == TSDB_CODE_SUCCESS) {
          m.rowsAlloc = grownCapacity(before, wanted);
        } else {
          require(failAt != 0 && c.colData.rowsAlloc == before, "growth failure changed capacity");
        }
        break;
      }
      case 3: {  // rows whose successor overflows write nothing
        int32_t bad = (op & 8) ? -1 - row : INT32_MAX;
        udfColDataSetNull(&c, bad);
        require(udfColDataSet(&c, static_cast<uint32_t>(bad), "12345678", false) < 0, "bad row stored");
        break;
      }
      case 4:  // an inconsistent state, refused and undone
        corruptAndCall(in, c, op);
        break;
      default:  // read a row: here, so that the readers' branches guide the fuzzer
        if (m.numOfRows > 0) {
          int32_t r = row % m.numOfRows;
          if (!udfColDataIsNull(&c, r)) checkRow(c, m, r);
        }
        break;
    }
    checkStep(c, m, countedBefore, written);
  }
  checkEverything(c, m);
  return 0;
}
