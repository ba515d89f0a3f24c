// Column states no helper leaves behind: growth and stores refuse them with
// TSDB_CODE_UDF_INVALID_COLUMN and leave every field and every buffer byte as
// they were. Each fixture's buffers are heap blocks of known size filled with
// a pattern, so a write anywhere inside them shows in the comparison and a
// write outside them is reported by the sanitizers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "failing_realloc.h"
#include "values.h"

namespace {

// A column whose buffers the test owns, whatever a corruption does to the
// column's own pointers.
class Fixture {
 public:
  Fixture(int16_t type, int32_t bytes) {
    col_.colMeta.type = type;
    col_.colMeta.bytes = bytes;
  }
  ~Fixture() {
    // The column's pointers if a helper replaced them, else the originals.
    char *now1 = reinterpret_cast<char *>(col_.colData.fixLenCol.nullBitmap);
    char *now2 = col_.colData.fixLenCol.data;
    std::free(now1 != nullptr ? now1 : own1_);
    std::free(now2 != nullptr ? now2 : own2_);
  }
  Fixture(const Fixture &) = delete;
  Fixture &operator=(const Fixture &) = delete;

  // A fixed-width column of `capacity` rows, `rows` of them in use.
  static Fixture *fixed(int16_t type, int32_t bytes, int32_t capacity, int32_t rows) {
    auto *f = new Fixture(type, bytes);
    auto &fc = f->col_.colData.fixLenCol;
    fc.nullBitmapLen = BitmapLen(capacity);
    fc.nullBitmap = f->alloc1(static_cast<size_t>(fc.nullBitmapLen), 0x24);  // rows 2 and 5 of each byte null
    if (bytes > 0 && type != TSDB_DATA_TYPE_NULL) {
      fc.dataLen = capacity * bytes;
      fc.data = f->alloc2(static_cast<size_t>(fc.dataLen), 0xA5);
    }
    f->col_.colData.rowsAlloc = capacity;
    f->col_.colData.numOfRows = rows;
    f->col_.hasNull = true;
    return f;
  }

  // A VARCHAR (or JSON) column of `capacity` rows, `rows` of them holding
  // 4-byte values (for JSON: bool values, 2 bytes) in a payload of
  // `payloadAlloc` bytes.
  static Fixture *var(int16_t type, int32_t capacity, int32_t rows, int32_t payloadAlloc) {
    auto *f = new Fixture(type, 0);
    auto &vc = f->col_.colData.varLenCol;
    const std::string value = type == TSDB_DATA_TYPE_JSON ? jsonBool(true) : varValue("ab");
    vc.varOffsetsLen = 4 * capacity;
    vc.varOffsets = reinterpret_cast<int32_t *>(f->alloc1(static_cast<size_t>(vc.varOffsetsLen), 0));
    vc.payload = f->alloc2(static_cast<size_t>(payloadAlloc), 0x5A);
    vc.payloadAllocLen = payloadAlloc;
    for (int32_t r = 0; r < rows; ++r) {
      vc.varOffsets[r] = vc.payloadLen;
      std::memcpy(vc.payload + vc.payloadLen, value.data(), value.size());
      vc.payloadLen += static_cast<int32_t>(value.size());
    }
    f->col_.colData.rowsAlloc = capacity;
    f->col_.colData.numOfRows = rows;
    return f;
  }

  SUdfColumn *get() { return &col_; }

  // Every field of the record and every byte of the blocks the test made.
  std::string image() const {
    std::string out(reinterpret_cast<const char *>(&col_), sizeof(col_));
    if (own1_ != nullptr) out.append(own1_, size1_);
    if (own2_ != nullptr) out.append(own2_, size2_);
    return out;
  }

 private:
  char *alloc1(size_t n, int fill) { return own1_ = filled(n, fill, size1_); }
  char *alloc2(size_t n, int fill) { return own2_ = filled(n, fill, size2_); }
  static char *filled(size_t n, int fill, size_t &size) {
    size = n;
    if (n == 0) return nullptr;
    char *p = static_cast<char *>(std::malloc(n));
    std::memset(p, fill, n);
    return p;
  }

  SUdfColumn col_{};
  char *own1_ = nullptr, *own2_ = nullptr;
  size_t size1_ = 0, size2_ = 0;
};

using Make = std::function<Fixture *()>;
using Corrupt = std::function<void(SUdfColumn &)>;

Make emptyFixed() {
  return [] { return new Fixture(TSDB_DATA_TYPE_INT, 4); };
}
Make emptyVar() {
  return [] { return new Fixture(TSDB_DATA_TYPE_VARCHAR, 0); };
}
Make fixed8() {
  return [] { return Fixture::fixed(TSDB_DATA_TYPE_INT, 4, 8, 3); };
}
Make var8(int32_t payloadAlloc = 64) {
  return [=] { return Fixture::var(TSDB_DATA_TYPE_VARCHAR, 8, 3, payloadAlloc); };
}

// The helper calls a refusal must cover; `row` is where each one writes.
enum class Call { kGrow, kSet, kSetNull, kSetAsNull };
const char *name(Call c) {
  switch (c) {
    case Call::kGrow: return "udfColEnsureCapacity";
    case Call::kSet: return "udfColDataSet";
    case Call::kSetNull: return "udfColDataSetNull";
    default: return "udfColDataSet(isNull)";
  }
}

struct Case {
  const char *state;
  Make make;
  Corrupt corrupt;
  int32_t row;              // the row written, row + 1 the capacity asked for
  std::vector<Call> calls;  // each on a fresh fixture
};

const std::vector<Call> kEveryWrite = {Call::kGrow, Call::kSet, Call::kSetNull, Call::kSetAsNull};
const std::vector<Call> kStores = {Call::kSet};

TEST(ColumnStates, RefusedStatesAreLeftByteIdentical) {
  const Case cases[] = {
      // Counts growth relies on.
      {"fixed, rowsAlloc -100", emptyFixed(), [](SUdfColumn &c) { c.colData.rowsAlloc = -100; }, 0, kEveryWrite},
      {"fixed, rowsAlloc INT32_MIN", emptyFixed(), [](SUdfColumn &c) { c.colData.rowsAlloc = INT32_MIN; }, 0,
       kEveryWrite},
      {"fixed pre-sized, rowsAlloc -100", fixed8(), [](SUdfColumn &c) { c.colData.rowsAlloc = -100; }, 1,
       kEveryWrite},
      {"var, rowsAlloc -100", emptyVar(), [](SUdfColumn &c) { c.colData.rowsAlloc = -100; }, 0, kEveryWrite},
      {"var, rowsAlloc INT32_MIN", emptyVar(), [](SUdfColumn &c) { c.colData.rowsAlloc = INT32_MIN; }, 0,
       kEveryWrite},
      {"fixed, numOfRows -1", fixed8(), [](SUdfColumn &c) { c.colData.numOfRows = -1; }, 8, kEveryWrite},
      {"var, numOfRows INT32_MIN", var8(), [](SUdfColumn &c) { c.colData.numOfRows = INT32_MIN; }, 8, kEveryWrite},
      {"fixed, numOfRows above rowsAlloc", fixed8(), [](SUdfColumn &c) { c.colData.numOfRows = 20; }, 8,
       kEveryWrite},
      {"var, numOfRows above rowsAlloc", var8(), [](SUdfColumn &c) { c.colData.numOfRows = 20; }, 8, kEveryWrite},
      // Payload counts every variable-length store relies on, also when the
      // row is within the capacity.
      {"var, payloadLen -100", var8(), [](SUdfColumn &c) { c.colData.varLenCol.payloadLen = -100; }, 3, kStores},
      {"var, payloadLen INT32_MIN", var8(), [](SUdfColumn &c) { c.colData.varLenCol.payloadLen = INT32_MIN; }, 3,
       kStores},
      {"var, payloadAllocLen -1", var8(), [](SUdfColumn &c) { c.colData.varLenCol.payloadAllocLen = -1; }, 3,
       kStores},
      {"var, payloadLen above payloadAllocLen", var8(16),
       [](SUdfColumn &c) { c.colData.varLenCol.payloadLen = 17; }, 3, kStores},
      {"var, payloadLen -100, row past the capacity", var8(),
       [](SUdfColumn &c) { c.colData.varLenCol.payloadLen = -100; }, 8, kStores},
      // Null buffers of a column that has rows, where growth would resize
      // them and lose the rows.
      {"fixed, null bitmap behind rowsAlloc 8", fixed8(),
       [](SUdfColumn &c) { c.colData.fixLenCol.nullBitmap = nullptr; }, 8, kEveryWrite},
      {"fixed, null data behind rowsAlloc 8", fixed8(), [](SUdfColumn &c) { c.colData.fixLenCol.data = nullptr; },
       8, kEveryWrite},
      {"var, null offsets behind rowsAlloc 8", var8(),
       [](SUdfColumn &c) { c.colData.varLenCol.varOffsets = nullptr; }, 8, kEveryWrite},
      {"var, null payload with payloadLen", var8(12), [](SUdfColumn &c) { c.colData.varLenCol.payload = nullptr; },
       3, kStores},
      // A value for a NULL-typed column that claims a width.
      {"NULL type, bytes 4, empty", [] { return new Fixture(TSDB_DATA_TYPE_NULL, 4); }, [](SUdfColumn &) {}, 0,
       kStores},
      {"NULL type, bytes 4, pre-sized", [] { return Fixture::fixed(TSDB_DATA_TYPE_NULL, 4, 8, 3); },
       [](SUdfColumn &) {}, 1, kStores},
      {"NULL type, bytes -1", [] { return Fixture::fixed(TSDB_DATA_TYPE_NULL, -1, 8, 3); }, [](SUdfColumn &) {}, 1,
       kStores},
  };
  const std::string value = varValue("abcd");  // 6 bytes; a fixed column reads its first 4 or 8
  char wide[8];
  std::memcpy(wide, value.data(), 6);
  std::memset(wide + 6, 0, 2);
  for (const Case &k : cases) {
    for (Call call : k.calls) {
      Fixture *f = k.make();
      k.corrupt(*f->get());
      const std::string before = f->image();
      failing_realloc::resetCalls();
      int32_t code = TSDB_CODE_UDF_INVALID_COLUMN;
      switch (call) {
        case Call::kGrow: code = udfColEnsureCapacity(f->get(), k.row + 1); break;
        case Call::kSet:
          code = udfColDataSet(f->get(), static_cast<uint32_t>(k.row),
                               IS_VAR_DATA_TYPE(f->get()->colMeta.type) ? value.data() : wide, false);
          break;
        case Call::kSetNull: udfColDataSetNull(f->get(), k.row); break;
        case Call::kSetAsNull: code = udfColDataSet(f->get(), static_cast<uint32_t>(k.row), nullptr, true); break;
      }
      EXPECT_EQ(code, TSDB_CODE_UDF_INVALID_COLUMN) << k.state << ": " << name(call);
      EXPECT_EQ(failing_realloc::calls(), 0) << k.state << ": " << name(call) << " resized a buffer";
      EXPECT_TRUE(f->image() == before) << k.state << ": " << name(call) << " changed the column";
      delete f;
    }
  }
}

// The neighbours of the refused states stay what they always were.
TEST(ColumnStates, WellFormedNeighboursAreNotRefused) {
  // A capacity that already suffices is not looked at, whatever the counts.
  Fixture negative(TSDB_DATA_TYPE_INT, 4);
  negative.get()->colData.rowsAlloc = -100;
  EXPECT_EQ(udfColEnsureCapacity(negative.get(), -100), TSDB_CODE_SUCCESS);
  EXPECT_EQ(udfColEnsureCapacity(negative.get(), INT32_MIN), TSDB_CODE_SUCCESS);

  // numOfRows equal to rowsAlloc, and a payload exactly full, grow as usual.
  std::unique_ptr<Fixture> full(Fixture::var(TSDB_DATA_TYPE_VARCHAR, 8, 8, 32));
  const std::string value = varValue("ab");
  ASSERT_EQ(udfColDataSet(full->get(), 8, value.data(), false), TSDB_CODE_SUCCESS);
  EXPECT_EQ(full->get()->colData.rowsAlloc, 12);
  EXPECT_EQ(full->get()->colData.varLenCol.payloadAllocLen, 48);
  EXPECT_EQ(full->get()->colData.varLenCol.varOffsets[8], 32);

  // Null buffers of a column without rows lose nothing: growth allocates
  // them afresh, whatever capacity or lengths the host recorded.
  struct Fresh {
    const char *state;
    Make make;
    Corrupt corrupt;
  } fresh[] = {
      {"fixed, rowsAlloc 5, null buffers", emptyFixed(), [](SUdfColumn &c) { c.colData.rowsAlloc = 5; }},
      {"fixed, null bitmap with a length", emptyFixed(), [](SUdfColumn &c) { c.colData.fixLenCol.nullBitmapLen = 4; }},
      {"fixed, null data with a length", emptyFixed(), [](SUdfColumn &c) { c.colData.fixLenCol.dataLen = 32; }},
      {"var, rowsAlloc 5, null buffers", emptyVar(), [](SUdfColumn &c) { c.colData.rowsAlloc = 5; }},
      {"var, null offsets with a length", emptyVar(), [](SUdfColumn &c) { c.colData.varLenCol.varOffsetsLen = 32; }},
      {"var, null payload with payloadAllocLen only", emptyVar(),
       [](SUdfColumn &c) { c.colData.varLenCol.payloadAllocLen = 2; }},
  };
  for (const Fresh &k : fresh) {
    std::unique_ptr<Fixture> f(k.make());
    k.corrupt(*f->get());
    const bool var = IS_VAR_DATA_TYPE(f->get()->colMeta.type);
    ASSERT_EQ(udfColDataSet(f->get(), 5, var ? value.data() : "\x02\0\0\0", false), TSDB_CODE_SUCCESS) << k.state;
    EXPECT_EQ(f->get()->colData.rowsAlloc, 8) << k.state;
    EXPECT_EQ(f->get()->colData.numOfRows, 6) << k.state;
    EXPECT_FALSE(udfColDataIsNull(f->get(), 0)) << k.state;
    EXPECT_FALSE(udfColDataIsNull(f->get(), 5)) << k.state;
  }

  // A NULL-typed column of width 0 takes a value: the flag clears, nothing is
  // copied, hasNull stays.
  std::unique_ptr<Fixture> nulls(Fixture::fixed(TSDB_DATA_TYPE_NULL, 0, 8, 8));
  ASSERT_TRUE(udfColDataIsNull(nulls->get(), 2));
  EXPECT_EQ(udfColDataSet(nulls->get(), 2, "x", false), TSDB_CODE_SUCCESS);
  EXPECT_FALSE(udfColDataIsNull(nulls->get(), 2));
  EXPECT_TRUE(nulls->get()->hasNull);
  EXPECT_EQ(nulls->get()->colData.fixLenCol.data, nullptr);
  // ... and a null, also past the capacity, whatever its width.
  std::unique_ptr<Fixture> wide(Fixture::fixed(TSDB_DATA_TYPE_NULL, 4, 8, 3));
  udfColDataSetNull(wide->get(), 9);
  EXPECT_TRUE(udfColDataIsNull(wide->get(), 9));
  EXPECT_EQ(wide->get()->colData.rowsAlloc, 12);
}

TEST(ColumnStates, JsonNullTestReadsATagOnlyInsideTheUsedPayload) {
  // Three bool values (2 bytes each) and a JSON null at offset 6: payloadLen 7
  // of 16 allocated, the rest filled with zeros, which would read as tags.
  std::unique_ptr<Fixture> f(Fixture::var(TSDB_DATA_TYPE_JSON, 8, 3, 16));
  SUdfColumn &c = *f->get();
  std::memset(c.colData.varLenCol.payload + 6, 0, 10);
  c.colData.varLenCol.payloadLen = 7;
  c.colData.numOfRows = 8;
  const struct {
    int32_t offset;
    bool isNull;
  } rows[] = {
      {-1, true},          // the null mark
      {6, true},           // the JSON null's tag
      {0, false},          // a bool's tag
      {-2, false},         // before the payload: nothing to read
      {INT32_MIN, false},  // far before it
      {7, false},          // at payloadLen: allocated but unused
      {15, false},         // the last allocated byte, unused
      {INT32_MAX, false},  // far past it
  };
  for (int32_t r = 0; r < 8; ++r) c.colData.varLenCol.varOffsets[r] = rows[r].offset;
  for (int32_t r = 0; r < 8; ++r) {
    EXPECT_EQ(udfColDataIsNull(&c, r), rows[r].isNull) << "offset " << rows[r].offset;
  }
  // A negative payloadLen holds no tag anywhere.
  c.colData.varLenCol.payloadLen = -5;
  EXPECT_FALSE(udfColDataIsNull(&c, 2));
}

}  // namespace
