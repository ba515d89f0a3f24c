#include "udfhost/presized.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "udfhost/types.h"
#include "udfhost/verdict.h"

namespace udfhost {

namespace {

// What a column's old bytes hold where nothing wrote: not zeros, which a
// fresh buffer of the window has, so that a row never written shows.
constexpr unsigned char kOldByte = 0x5A;
constexpr int32_t kMoreRows = 25;  // a result that held 30 rows before a block of 5
constexpr char kWherePrefix[] = "into a result column";

std::string str(int64_t n) { return std::to_string(n); }

// Room past the end for the guard bytes of a call's window (alloc_fault.h).
constexpr size_t kSlack = 16;

void *allocate(size_t size, bool zeroed) {
  void *p = zeroed ? std::calloc(size + kSlack, 1) : std::malloc(size + kSlack);
  if (p == nullptr) throw std::bad_alloc();
  if (!zeroed) std::memset(p, kOldByte, size);
  return p;
}

// One value of an earlier use, as the column stores it; it fits any
// declared width.
std::string oldValue(int16_t type) {
  if (type == TSDB_DATA_TYPE_JSON) {
    std::string v(9, static_cast<char>(kOldByte));
    v[0] = static_cast<char>(TSDB_DATA_TYPE_BIGINT);
    return v;
  }
  const TypeRow *row = typeRowOf(type);
  bool ucs4 = row != nullptr && row->form == Form::kUcs4;
  std::string content = ucs4 ? std::string("~\0\0\0", 4) : std::string("~");
  std::string v(VARSTR_HEADER_SIZE, '\0');
  varDataSetLen(v.data(), content.size());
  return v + content;
}

// A row's value bytes; the column has passed checkColumnStructure.
std::string_view valueOf(const SUdfColumn &c, int32_t row) {
  if (IS_VAR_DATA_TYPE(c.colMeta.type)) {
    const SUdfVarLenCol &v = c.colData.varLenCol;
    int32_t offset = v.varOffsets[row];
    if (offset < 0 || v.payloadLen == 0) return {};
    int32_t size = udfColVarValueSize(c.colMeta.type, v.payload + offset);
    return size < 0 ? std::string_view() : std::string_view(v.payload + offset, static_cast<size_t>(size));
  }
  if (c.colMeta.type == TSDB_DATA_TYPE_NULL || c.colMeta.bytes <= 0 || c.colData.fixLenCol.data == nullptr ||
      row >= c.colData.rowsAlloc) {
    return {};
  }
  return std::string_view(c.colData.fixLenCol.data + static_cast<int64_t>(c.colMeta.bytes) * row,
                          static_cast<size_t>(c.colMeta.bytes));
}

bool sameRow(const SUdfColumn &a, const SUdfColumn &b, int32_t row) {
  bool nullA = udfColDataIsNull(&a, row), nullB = udfColDataIsNull(&b, row);
  return nullA == nullB && (nullA || valueOf(a, row) == valueOf(b, row));
}

// Why a row of the pre-sized result differs from the empty column's.
std::string rowDifference(const SUdfColumn &empty, const SUdfColumn &into, const SUdfColumn &before, int32_t row) {
  bool nullEmpty = udfColDataIsNull(&empty, row), nullInto = udfColDataIsNull(&into, row);
  bool held = row < before.colData.numOfRows;
  if (!nullEmpty && nullInto && held && udfColDataIsNull(&before, row)) {
    return "the row is still null where an empty column gets a value: the function writes values without clearing "
           "the row's null flag";
  }
  bool fixed = !IS_VAR_DATA_TYPE(into.colMeta.type);
  if (!nullInto && (held || fixed) && !(held && udfColDataIsNull(&before, row)) &&
      !valueOf(before, row).empty() && valueOf(into, row) == valueOf(before, row)) {
    return "the row keeps the bytes the column held before the call: the function never writes it";
  }
  if (nullEmpty && !nullInto) return "the row is not null where an empty column gets null";
  return "the value differs from what an empty column gets";
}

}  // namespace

Column presizedColumn(Presized state, int16_t type, int32_t bytes, int32_t blockRows) {
  Column out(type, bytes);
  SUdfColumn &c = *out.get();
  int32_t rows = 0, capacity = 0;
  switch (state) {
    case Presized::kCapacity:
      capacity = std::max(8, blockRows + 5);
      break;
    case Presized::kMoreRows:
      rows = capacity = blockRows + kMoreRows;
      break;
    case Presized::kFewerRows:
      rows = capacity = blockRows / 2;
      break;
  }
  c.hasNull = state != Presized::kCapacity;
  if (capacity == 0) return out;
  SUdfColumnData &cd = c.colData;
  if (IS_VAR_DATA_TYPE(type)) {
    std::string value = oldValue(type);
    int32_t values = rows / 2;  // the odd rows
    int32_t used = values * static_cast<int32_t>(value.size());
    int32_t room = state == Presized::kCapacity ? 64 : used + 16;
    cd.varLenCol.varOffsets = static_cast<int32_t *>(allocate(sizeof(int32_t) * static_cast<size_t>(capacity), true));
    cd.varLenCol.varOffsetsLen = static_cast<int32_t>(sizeof(int32_t)) * capacity;
    cd.varLenCol.payload = static_cast<char *>(allocate(static_cast<size_t>(room), false));
    cd.varLenCol.payloadAllocLen = room;
    for (int32_t r = 0; r < rows; ++r) {
      if (r % 2 == 0) {
        cd.varLenCol.varOffsets[r] = -1;
        continue;
      }
      cd.varLenCol.varOffsets[r] = cd.varLenCol.payloadLen;
      std::memcpy(cd.varLenCol.payload + cd.varLenCol.payloadLen, value.data(), value.size());
      cd.varLenCol.payloadLen += static_cast<int32_t>(value.size());
    }
  } else {
    cd.fixLenCol.nullBitmap = static_cast<char *>(allocate(static_cast<size_t>(BitmapLen(capacity)), true));
    cd.fixLenCol.nullBitmapLen = BitmapLen(capacity);
    if (type != TSDB_DATA_TYPE_NULL && bytes > 0) {
      size_t dataLen = static_cast<size_t>(capacity) * static_cast<size_t>(bytes);
      cd.fixLenCol.data = static_cast<char *>(allocate(dataLen, false));
      cd.fixLenCol.dataLen = static_cast<int32_t>(dataLen);
    }
    for (int32_t r = 0; r < rows; r += 2) udfColDataSetNull_f(&c, r);
  }
  cd.numOfRows = rows;
  cd.rowsAlloc = capacity;
  return out;
}

std::string describePresized(Presized state, const SUdfColumn &before) {
  int32_t rows = before.colData.numOfRows;
  std::string where = kWherePrefix;
  if (state == Presized::kCapacity) {
    return where + " with room for " + str(before.colData.rowsAlloc) + " rows and none in it";
  }
  if (rows == 0) return where + " with no rows and hasNull already true";
  return where + " that already held " + str(rows) + " row" + (rows == 1 ? "" : "s") +
         (rows > 1 ? " (every other one null, hasNull true)" : " (null, hasNull true)");
}

bool presizedComparable(const CallOutcome &outcome, const SUdfDataBlock &block, const SUdfColumn &empty) {
  return outcome.succeeded() && outcome.violations.empty() && empty.colData.numOfRows == block.numOfRows &&
         checkColumnStructure(empty).empty();
}

std::vector<Violation> checkPresized(const CallInto &call, const SUdfDataBlock &block, const SUdfColumn &empty,
                                     Presized state) {
  const int16_t type = empty.colMeta.type;
  const int32_t bytes = empty.colMeta.bytes;
  Column before = presizedColumn(state, type, bytes, block.numOfRows);
  Column into = presizedColumn(state, type, bytes, block.numOfRows);
  const std::string where = describePresized(state, *before.get());
  std::vector<Violation> found;
  auto add = [&](int32_t row, const std::string &text) {
    found.push_back({Violation::Kind::kContract, row, where + ", " + text});
  };

  CallOutcome outcome = call(into.get());
  if (!outcome.succeeded()) {
    add(-1, describeEnding(outcome, "the function") + ", where into an empty column it succeeded");
    return found;
  }
  for (const Violation &v : outcome.violations) add(v.row, v.message);
  std::vector<Violation> broken = checkColumnStructure(*into.get());
  if (!broken.empty()) {
    std::string text;
    for (const Violation &v : broken) text += (text.empty() ? "" : "; ") + v.message;
    add(-1, "the call left it malformed: " + text);
    return found;
  }

  const SUdfColumn &after = *into.get();
  const int32_t blockRows = block.numOfRows;
  if (after.colData.numOfRows != blockRows) {
    if (after.colData.numOfRows == before->colData.numOfRows) {
      add(-1, "numOfRows stays " + str(after.colData.numOfRows) +
                  ": the function never sets resultCol->colData.numOfRows to the block's " + str(blockRows) +
                  " rows (into an empty column the helpers' own count hid it)");
    } else {
      add(-1, "numOfRows is " + str(after.colData.numOfRows) + ", not the block's " + str(blockRows));
    }
  }
  if (before->hasNull && !after.hasNull) {
    add(-1, "hasNull is false after the call: the function clears a hasNull that was true, which the contract keeps");
  }

  std::vector<int32_t> differing;
  int32_t rows = std::min(blockRows, after.colData.numOfRows);
  for (int32_t r = 0; r < rows; ++r) {
    if (!sameRow(empty, after, r)) differing.push_back(r);
  }
  if (differing.empty()) return found;

  // The same block into an empty column once more: a result that changes
  // from call to call is not the column's doing.
  Column again(type, bytes);
  CallOutcome second = call(again.get());
  if (!presizedComparable(second, block, *again.get())) return found;
  for (int32_t r = 0; r < blockRows; ++r) {
    if (!sameRow(empty, *again.get(), r)) return found;
  }

  constexpr size_t kShown = 3;
  for (size_t i = 0; i < differing.size() && i < kShown; ++i) {
    add(differing[i], rowDifference(empty, after, *before.get(), differing[i]));
  }
  if (differing.size() > kShown) {
    add(-1, str(static_cast<int64_t>(differing.size() - kShown)) + " more rows differ from what an empty column gets");
  }
  return found;
}

bool isPresizedFinding(const Violation &violation) {
  return violation.message.starts_with(kWherePrefix);
}

CallOutcome PresizedCheckCaller::call(SUdfDataBlock *block, SUdfColumn *result) {
  CallOutcome out = main_.call(block, result);
  if (!presizedComparable(out, *block, *result)) return out;
  for (Presized state : kEveryPresized) {
    CallInto again = [&](SUdfColumn *into) { return extra_.call(block, into); };
    for (Violation &v : checkPresized(again, *block, *result, state)) out.violations.push_back(std::move(v));
  }
  return out;
}

}  // namespace udfhost
