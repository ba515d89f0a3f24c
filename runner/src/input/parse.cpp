// Fields are found as views into the block's text and copied once, into
// their column; only a quoted field with a doubled quote is rewritten first.
// Lines and columns for messages are worked out only when there is an error.
#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <unordered_map>

#include "input/parse.h"
#include "input/plain_values.h"
#include "values/scan.h"
#include "input/verbatim.h"
#include "values/csv_field.h"
#include "values/doubled_quotes.h"
#include "values/json.h"
#include "values/quoted.h"
#include "values/unicode.h"

namespace udfrun {

namespace {

struct Field {
  size_t start = 0;  // offset of its first byte (the opening quote, if quoted)
  size_t begin = 0;  // its content in the text (inside the quotes)
  size_t length = 0;
  bool doubled = false;  // the content holds doubled quotes, undone by value()
  bool quoted = false;
  size_t end() const { return begin + length + quoted; }  // past its last byte
};

class RecordScanner {
 public:
  explicit RecordScanner(const RawBlock &raw) : raw_(raw), text_(raw.text), line_(raw.firstLine) {}

  // The next record's fields, or false at the end of the block.
  bool next(std::vector<Field> &fields) {
    fields.clear();
    while (pos_ < text_.size() && (text_[pos_] == '\n' || text_[pos_] == '\r')) skipLineEnd();
    if (pos_ >= text_.size()) return false;
    recordStart_ = pos_;
    recordLine_ = line_;
    int64_t innerLines = 0;
    for (;;) {
      Field field;
      field.start = pos_;
      if (pos_ < text_.size() && text_[pos_] == '"') {
        field.quoted = true;
        size_t content = ++pos_, quote = pos_;
        bool doubled = false;
        const char *text = text_.data();
        const size_t size = text_.size();
        // 64 bytes at a time: the closing quote is the first quote after an
        // even number of them (those before come in pairs) with no quote
        // after it.
        uint64_t odd = 0;  // all ones when the quotes so far are odd in number
        bool closed = false;
        for (; kHasChunkScan && quote + 64 <= size; quote += 64) {
          uint64_t quotes = maskOf64<'"'>(text + quote);
          uint64_t next = (quotes >> 1) | (quote + 64 < size && text[quote + 64] == '"' ? 1ull << 63 : 0);
          uint64_t parity = prefixXor(quotes) ^ odd;
          if (uint64_t closing = quotes & parity & ~next) {
            doubled = doubled || (quotes & ((closing & -closing) - 1)) != 0;
            quote += static_cast<size_t>(__builtin_ctzll(closing));
            closed = true;
            break;
          }
          doubled = doubled || quotes != 0;
          odd = static_cast<uint64_t>(static_cast<int64_t>(parity) >> 63);
        }
        // The rest, under 64 bytes, quote by quote: from past the second
        // quote of a pair that the last chunk's end splits.
        if (!closed) {
          for (quote += odd != 0;; ++quote) {
            quote = findStop<'"'>(text + quote, text + size) - text;
            if (quote >= size) fail(field.start, "quoted field is never closed");
            if (quote + 1 < size && text[quote + 1] == '"') {
              doubled = true;
              ++quote;
              continue;
            }
            break;
          }
        }
        field.doubled = doubled;
        field.begin = content;
        field.length = quote - content;
        if (raw_.quotedLineEnds) innerLines += countLineEnds(content, quote);
        pos_ = quote + 1;
        if (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '\n' && text_[pos_] != '\r') {
          fail(pos_, "unexpected character after a closing quote");
        }
      } else {
        field.begin = pos_;
        pos_ = nextStop(pos_);
        if (pos_ < text_.size() && text_[pos_] == '"') {
          fail(pos_, "quote inside an unquoted field; quote the whole field");
        }
        field.length = pos_ - field.begin;
        if (pos_ == text_.size() && !raw_.complete) {
          fail(recordStart_, fmt::format("record is longer than {} MiB", kMaxRecordBytes >> 20));
        }
      }
      fields.push_back(field);
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      break;
    }
    line_ += innerLines;
    recordEnd_ = pos_;
    if (pos_ < text_.size()) skipLineEnd();
    return true;
  }

  // The field's value; with doubled quotes, undone into a buffer that the
  // next call reuses (it only grows).
  std::string_view value(const Field &field) {
    std::string_view content = text_.substr(field.begin, field.length);
    if (!field.doubled) return content;
    if (unescaped_.size() < content.size() + kUndoOvershoot) unescaped_.resize(content.size() + kUndoOvershoot);
    return std::string_view(unescaped_.data(), undoDoubledQuotes(content, unescaped_.data()));
  }

  // The field's bytes as they stand in the text, quotes included.
  std::string_view raw(const Field &field) const { return text_.substr(field.start, field.end() - field.start); }

  int64_t recordLine() const { return recordLine_; }
  size_t recordStart() const { return recordStart_; }
  // Where the last record read ends, before its line end.
  size_t recordEnd() const { return recordEnd_; }

  // Throws an InputError that points at the byte at `offset` of the record
  // being read.
  [[noreturn]] void fail(size_t offset, const std::string &message) const {
    int64_t line = recordLine_;
    size_t lineStart = recordStart_;
    for (size_t i = recordStart_; i < offset && i < text_.size(); ++i) {
      if (text_[i] == '\n' || (text_[i] == '\r' && (i + 1 >= text_.size() || text_[i + 1] != '\n'))) {
        ++line;
        lineStart = i + 1;
      }
    }
    int64_t column = 1;
    for (size_t i = lineStart; i < offset && i < text_.size(); ++i) {
      column += (static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80;
    }
    size_t lineEnd = text_.find_first_of("\r\n", lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = text_.size();
    throw InputError({line, column}, message, std::string(text_.substr(lineStart, lineEnd - lineStart)));
  }

 private:
  void skipLineEnd() {
    if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
    ++pos_;
    ++line_;
  }

  // Line ends inside a quoted field, for the lines of the records after it.
  int64_t countLineEnds(size_t from, size_t to) const {
    const char *p = text_.data() + from;
    size_t n = to - from;
    if (!std::memchr(p, '\n', n) && !std::memchr(p, '\r', n)) return 0;
    int64_t count = 0;
    for (size_t i = 0; i < n; ++i) {
      count += p[i] == '\n' || (p[i] == '\r' && (i + 1 >= n || p[i + 1] != '\n'));
    }
    return count;
  }

  // The first stop of an unquoted field (',', '"', a line end) at or after
  // `pos`, or the text's end. The stops of 64 bytes are found at once and
  // kept, so that the short fields in them cost a bit count each.
  size_t nextStop(size_t pos) {
    const char *text = text_.data();
    const size_t size = text_.size();
    for (;;) {
      if (pos >= window_ && pos - window_ < 64) {
        if (uint64_t after = stops_ >> (pos - window_)) return pos + static_cast<size_t>(__builtin_ctzll(after));
        pos = window_ + 64;
      }
      if (!kHasChunkScan || size - pos < 64) {
        return findStop<',', '"', '\n', '\r'>(text + pos, text + size) - text;
      }
      window_ = pos;
      stops_ = maskOf64<',', '"', '\n', '\r'>(text + pos);
    }
  }

  const RawBlock &raw_;
  std::string_view text_;
  size_t window_ = SIZE_MAX;  // where the 64 bytes of stops_ start
  uint64_t stops_ = 0;
  std::string unescaped_;
  size_t pos_ = 0;
  int64_t line_;
  size_t recordStart_ = 0;
  size_t recordEnd_ = 0;
  int64_t recordLine_ = 0;
};

// Empty, or the word NULL, unquoted; spaces around the word do not make it a
// value, as they do not make a number one (and a case file reads it so).
bool isNullField(const Field &field, std::string_view value) { return !field.quoted && readsAsNull(value); }

// A block's JSON values encoded once each, by their field's bytes: the same
// bytes always make the same value, and JSON repeats (tags, settings) are
// common. Bounded, so that a column of distinct values costs a few lookups;
// one whose first values never repeat stops being looked up (and copied)
// at all.
class JsonMemo {
 public:
  struct Entry {
    std::string encoded;
    JsonShape shape;
    bool readsBack;  // fieldReadsBackAsWritten
  };
  bool active() const { return active_; }
  const Entry *find(std::string_view raw) {
    auto it = entries_.find(raw);
    if (it != entries_.end()) {
      ++hits_;
      return &it->second;
    }
    if (++misses_ >= kGiveUpMisses && hits_ * 4 < misses_) active_ = false;
    return nullptr;
  }
  // Whether add() would keep a value of this size.
  bool takes(std::string_view raw) const { return active_ && raw.size() <= kMaxBytes && entries_.size() < kMaxEntries; }
  void add(std::string_view raw, Entry entry) { entries_.emplace(raw, std::move(entry)); }

 private:
  static constexpr size_t kMaxBytes = 512, kMaxEntries = 256, kGiveUpMisses = 64;
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, Entry, Hash, std::equal_to<>> entries_;
  size_t hits_ = 0, misses_ = 0;
  bool active_ = true;
};

// Variable-length payloads are sized from the block's first rows, so that
// they do not grow (and copy) a dozen times on the way to the last.
constexpr int32_t kSampleRows = 64;

// Payloads kept from finished blocks (see keepPayloadsForReuse): only
// large ones, and a few, about as many as blocks are in flight.
constexpr int32_t kKeptPayloadBytes = 1 << 20;
constexpr size_t kMostKeptPayloads = 8;

struct KeptPayloads {
  std::mutex mutex;
  std::vector<std::pair<char *, int32_t>> buffers;  // each with its size
};

KeptPayloads &keptPayloads() {
  static KeptPayloads *kept = new KeptPayloads;  // never freed: threads may use it to the end
  return *kept;
}

// A kept payload of at least `want` bytes (and not much more), or null.
std::pair<char *, int32_t> takeKeptPayload(int64_t want) {
  if (want < kKeptPayloadBytes) return {nullptr, 0};
  KeptPayloads &kept = keptPayloads();
  std::lock_guard lock(kept.mutex);
  for (size_t i = 0; i < kept.buffers.size(); ++i) {
    if (kept.buffers[i].second >= want && kept.buffers[i].second / 2 <= want) {
      std::pair<char *, int32_t> taken = kept.buffers[i];
      kept.buffers[i] = kept.buffers.back();
      kept.buffers.pop_back();
      return taken;
    }
  }
  // None fits: the oldest goes, so that kept payloads of another size do not pile up.
  if (!kept.buffers.empty()) {
    std::free(kept.buffers.front().first);
    kept.buffers.erase(kept.buffers.begin());
  }
  return {nullptr, 0};
}

void reservePayloads(std::vector<udfhost::Column> &cols, int32_t records) {
  for (udfhost::Column &col : cols) {
    SUdfColumn *c = col.get();
    if (!IS_VAR_DATA_TYPE(c->colMeta.type)) continue;
    // An eighth more than the first rows' rate: their mean length differs
    // from the block's by a few percent, and one growth past it copies the
    // whole payload.
    int64_t used = c->colData.varLenCol.payloadLen;
    int64_t estimate = used * records / kSampleRows;
    int64_t want = estimate + estimate / 8;
    // Large ones in steps of a quarter MiB, so that a kept payload fits the next block's.
    if (want >= kKeptPayloadBytes) want = (want + (1 << 18) - 1) & ~int64_t{(1 << 18) - 1};
    if (want <= c->colData.varLenCol.payloadAllocLen || want > INT32_MAX) continue;
    if (auto [kept, size] = takeKeptPayload(want); kept != nullptr) {
      if (used > 0) std::memcpy(kept, c->colData.varLenCol.payload, static_cast<size_t>(used));
      std::free(c->colData.varLenCol.payload);
      c->colData.varLenCol.payload = kept;
      c->colData.varLenCol.payloadAllocLen = size;
      continue;
    }
    char *payload = static_cast<char *>(std::realloc(c->colData.varLenCol.payload, static_cast<size_t>(want)));
    if (payload == nullptr) continue;  // growth row by row reports it, if it comes to that
    c->colData.varLenCol.payload = payload;
    c->colData.varLenCol.payloadAllocLen = static_cast<int32_t>(want);
  }
}

JsonShape shapeOf(std::string_view json) {
  size_t first = json.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && (json[first] == '{' || json[first] == '[') ? JsonShape::kContainer
                                                                                         : JsonShape::kString;
}

}  // namespace

std::vector<ArgumentColumn> parseHeader(const std::optional<RawBlock> &header, int32_t blockRows) {
  if (!header) {
    throw InputError({1, 1}, "no header row; the first line names the columns, like temperature:int,site:varchar");
  }
  RecordScanner scanner(*header);
  std::vector<Field> fields;
  if (!scanner.next(fields)) {
    throw InputError({1, 1}, "no header row; the first line names the columns, like temperature:int,site:varchar");
  }
  if (fields.size() == 1 && scanner.value(fields[0]).empty() && !fields[0].quoted) {
    scanner.fail(fields[0].start, "empty header row");
  }
  std::vector<ArgumentColumn> columns;
  for (const Field &field : fields) {
    std::string_view text = scanner.value(field);
    // Spaces around a field are not part of it, as in a case file's `args`
    // ("x:int, y:int"); an unquoted one's only, where offsets stay exact.
    size_t lead = 0;
    if (!field.quoted) {
      while (lead < text.size() && (text[lead] == ' ' || text[lead] == '\t')) ++lead;
      text.remove_prefix(lead);
      while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    }
    try {
      ArgumentColumn column = parseColumnSpec(text, columns);
      checkBlockFits(column.type, blockRows);
      columns.push_back(std::move(column));
    } catch (const ColumnSpecError &e) {
      // A space is shown where it is, as a case file's `args` shows it.
      if (e.part == ColumnSpecError::Part::kSpace) scanner.fail(field.begin + lead + e.offset, e.what());
      if (e.part == ColumnSpecError::Part::kType) {
        std::string name(text.substr(0, text.rfind(':')));
        scanner.fail(field.start, fmt::format("column '{}': {}", quotedForMessage(name), e.what()));
      }
      scanner.fail(field.start, e.part == ColumnSpecError::Part::kMissing ? fmt::format("header field {}", e.what())
                                                                          : std::string(e.what()));
    } catch (const std::invalid_argument &e) {
      std::string name(text.substr(0, text.rfind(':')));
      scanner.fail(field.start, fmt::format("column '{}': {}", quotedForMessage(name), e.what()));
    }
  }
  return columns;
}

namespace {

// A block's columns, empty, with room for its records, and how each field
// is decoded: the decoder of its type's row, chosen once a block, and the
// one-pass append of the output's own form (plain_values.h), where the type
// has one.
struct BlockColumns {
  std::vector<udfhost::Column> columns;
  std::vector<Decoder> decoders;
  std::vector<PlainAppend> plainValues;  // null: none
};

BlockColumns blockColumns(const std::vector<ArgumentColumn> &columns, int32_t records,
                          std::vector<std::vector<JsonShape>> &jsonShapes) {
  BlockColumns made;
  made.columns.reserve(columns.size());
  made.decoders.resize(columns.size());
  made.plainValues.resize(columns.size());
  for (size_t j = 0; j < columns.size(); ++j) {
    made.decoders[j] = decoderOf(*typeRowOf(columns[j].type.code));
    made.plainValues[j] = plainAppendOf(columns[j].type);
    made.columns.emplace_back(columns[j].type.code, columns[j].type.bytes);
    if (records > 0 && udfColEnsureCapacity(made.columns.back().get(), records) != TSDB_CODE_SUCCESS) {
      throw std::bad_alloc();
    }
    if (columns[j].type.code == TSDB_DATA_TYPE_JSON) jsonShapes[j].reserve(records);
  }
  return made;
}

// A quoted field of a JSON column (never null), read once however often the
// block repeats its text (`memo`), its shape added to `shapes`, and with
// `copy` how the row's copy takes it. Returns whether it reads back as
// written.
bool appendQuotedJson(RecordScanner &scanner, const Field &field, const ArgumentColumn &column,
                      udfhost::Column &into, JsonMemo &memo, std::vector<JsonShape> &shapes, FieldCopy *copy) {
  std::string_view raw = scanner.raw(field);
  const JsonMemo::Entry *seen = memo.active() ? memo.find(raw) : nullptr;
  if (!seen) {
    std::string_view value = scanner.value(field);
    bool asWritten = false;
    try {
      asWritten = decodeJsonAsWritten(into, column.type, value);
    } catch (const std::invalid_argument &e) {
      scanner.fail(field.start, fmt::format("column '{}' ({}): {}", quotedForMessage(column.name), column.type.name,
                                            e.what()));
    }
    JsonShape shape = shapeOf(value);
    bool readsBack = copy && jsonReadsBackAsWritten(value, true, asWritten);
    if (memo.takes(raw)) {
      const SUdfColumn *stored = into.get();
      const char *value = udfColDataGetData(stored, stored->colData.numOfRows - 1);
      memo.add(raw, {std::string(value, udfColVarValueSize(TSDB_DATA_TYPE_JSON, value)), shape, readsBack});
    }
    if (copy) *copy = readsBack ? FieldCopy{field.start, static_cast<uint32_t>(raw.size()), 0} : FieldCopy{};
    shapes.push_back(shape);
    return readsBack;
  }
  into.appendEncoded(seen->encoded);
  if (copy) *copy = seen->readsBack ? FieldCopy{field.start, static_cast<uint32_t>(raw.size()), 0} : FieldCopy{};
  shapes.push_back(seen->shape);
  return seen->readsBack;
}

}  // namespace

InputBlock parseBlock(const RawBlock &raw, const std::vector<ArgumentColumn> &columns, bool findVerbatim) {
  InputBlock out;
  out.index = raw.index;
  out.firstRow = raw.firstRow;
  out.jsonShapes.resize(columns.size());
  BlockColumns made = blockColumns(columns, raw.records, out.jsonShapes);
  std::vector<udfhost::Column> &cols = made.columns;
  const std::vector<Decoder> &decoders = made.decoders;
  const std::vector<PlainAppend> &plainValues = made.plainValues;
  out.lines.reserve(raw.records);
  if (findVerbatim) out.verbatim.reserve(raw.records);

  RecordScanner scanner(raw);
  std::vector<Field> fields;
  std::vector<JsonMemo> memos(columns.size());
  std::vector<FieldCopy> rowCopies(findVerbatim ? columns.size() : 0);
  int32_t rows = 0;
  while (scanner.next(fields)) {
    if (fields.size() != columns.size()) {
      size_t at = fields.size() > columns.size() ? fields[columns.size()].start : scanner.recordStart();
      scanner.fail(at, fmt::format("expected {} fields, found {}", columns.size(), fields.size()));
    }
    if (rows == INT32_MAX) scanner.fail(scanner.recordStart(), "too many rows in one block");
    bool verbatim = findVerbatim;
    for (size_t j = 0; j < columns.size(); ++j) {
      const Field &field = fields[j];
      const bool json = columns[j].type.code == TSDB_DATA_TYPE_JSON;
      if (json && field.quoted) {  // a quoted field is never null
        bool readsBack = appendQuotedJson(scanner, field, columns[j], cols[j], memos[j], out.jsonShapes[j],
                                          findVerbatim ? &rowCopies[j] : nullptr);
        verbatim = verbatim && readsBack;
        continue;
      }
      std::string_view value = scanner.value(field);
      if (plainValues[j] && !field.quoted && plainValues[j](cols[j], columns[j].type, value)) {
        if (findVerbatim) rowCopies[j] = FieldCopy{field.start, static_cast<uint32_t>(value.size()), 0};
        continue;
      }
      bool null = isNullField(field, value);
      if (findVerbatim) {
        size_t rawLength = field.end() - field.start;
        FieldCopy copy = fieldCopyOf(columns[j].type, field.start, rawLength, value, field.quoted, null);
        verbatim = verbatim && copy.length == rawLength && copy.suffix == 0 && copy.start == field.start;
        rowCopies[j] = copy;
      }
      try {
        if (null) {
          cols[j].appendNull();
        } else {
          decoders[j](cols[j], columns[j].type, value);
        }
      } catch (const std::invalid_argument &e) {
        scanner.fail(field.start, fmt::format("column '{}' ({}): {}", quotedForMessage(columns[j].name),
                                              columns[j].type.name, e.what()));
      }
      if (json) {
        out.jsonShapes[j].push_back(null ? JsonShape::kUnknown : shapeOf(value));
      }
    }
    out.lines.push_back(scanner.recordLine());
    if (findVerbatim) {
      InputBlock::Span span;
      if (verbatim) {
        span.start = scanner.recordStart();
        span.length = scanner.recordEnd() - scanner.recordStart();
      } else {
        span.fields = out.fieldCopies.size();
        out.fieldCopies.insert(out.fieldCopies.end(), rowCopies.begin(), rowCopies.end());
      }
      out.verbatim.push_back(span);
    }
    ++rows;
    if (rows == kSampleRows && raw.records >= 2 * kSampleRows) reservePayloads(cols, raw.records);
  }
  out.block = udfhost::Block(rows, std::move(cols));
  return out;
}

void keepPayloadsForReuse(udfhost::Block &block) {
  KeptPayloads &kept = keptPayloads();
  for (udfhost::Column &col : block.columns()) {
    SUdfColumn *c = col.get();
    if (!IS_VAR_DATA_TYPE(c->colMeta.type) || c->colData.varLenCol.payloadAllocLen < kKeptPayloadBytes) continue;
    {
      std::lock_guard lock(kept.mutex);
      if (kept.buffers.size() >= kMostKeptPayloads) return;
      kept.buffers.emplace_back(c->colData.varLenCol.payload, c->colData.varLenCol.payloadAllocLen);
    }
    c->colData.varLenCol.payload = nullptr;
    c->colData.varLenCol.payloadAllocLen = 0;
    c->colData.varLenCol.payloadLen = 0;
  }
}

InputReader::InputReader(std::string_view text, int32_t blockRows)
    : source_(memorySource(text)), splitter_(*source_, blockRows) {
  try {
    columns_ = parseHeader(splitter_.header(), blockRows);
  } catch (const SourceError &e) {
    throw InputError({}, e.what());
  }
}

std::optional<InputBlock> InputReader::nextBlock() {
  std::optional<RawBlock> raw;
  try {
    raw = splitter_.next();
  } catch (const SourceError &e) {
    throw InputError({}, e.what());
  }
  if (!raw) return std::nullopt;
  return parseBlock(*raw, columns_);
}

}  // namespace udfrun
