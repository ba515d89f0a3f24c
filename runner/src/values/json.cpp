#include "values/json.h"

#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "values/scan.h"
#include "values/quoted.h"
#include "values/decode.h"
#include "values/encode.h"
#include "values/unicode.h"

namespace udfrun {

namespace {

using std::invalid_argument;

// Each thread parses in a buffer and a parser of its own, reused from value
// to value: no allocation per value once they have grown.
struct JsonScratch {
  std::string text;    // padded input, then its compact form
  simdjson::dom::parser parser;
  bool parserReady = false;
};

JsonScratch &scratch() {
  thread_local JsonScratch s;
  return s;
}

// Copies valid JSON text without the whitespace outside strings; returns the
// deepest nesting of arrays and objects.
int minifyJson(std::string_view text, std::string &out) {
  int depth = 0, deepest = 0;
  out.resize(text.size());
  char *o = out.data();
  const char *p = text.data(), *end = p + text.size();
  while (p < end) {
    char c = *p;
    switch (c) {
      case ' ': case '\t': case '\n': case '\r': ++p; continue;
      case '[': case '{': deepest = std::max(deepest, ++depth); break;
      case ']': case '}': --depth; break;
      case '"': {  // copied whole, to its closing quote, past escapes
        const char *q = p + 1;
        for (;;) {
          q = findStop<'"', '\\'>(q, end);
          if (q >= end) break;
          if (*q == '"') {
            ++q;
            break;
          }
          q = end - q > 2 ? q + 2 : end;
        }
        std::memcpy(o, p, static_cast<size_t>(q - p));
        o += q - p;
        p = q;
        continue;
      }
      default: break;
    }
    *o++ = c;
    ++p;
  }
  out.resize(o - out.data());
  return deepest;
}

}  // namespace

bool isCompactJson(std::string_view text) {
  const char *p = text.data(), *end = p + text.size();
  uint64_t inString = 0;  // all ones when a chunk starts inside a string
  // 64 bytes at a time while there is no escape: a byte is inside a string
  // after an odd number of quotes. The last chunk is scanned zero-padded.
  while (kHasChunkScan && p < end) {
    char tail[64] = {};
    const char *chunk = p;
    if (end - p < 64) chunk = static_cast<const char *>(std::memcpy(tail, p, static_cast<size_t>(end - p)));
    if (maskOf64<'\\'>(chunk)) break;
    uint64_t inside = prefixXor(maskOf64<'"'>(chunk)) ^ inString;
    if (maskOf64<' ', '\t', '\n', '\r'>(chunk) & ~inside) return false;
    inString = static_cast<uint64_t>(static_cast<int64_t>(inside) >> 63);
    p += 64;
  }
  if (p >= end) return true;
  // From the chunk with an escape on, string by string.
  if (inString) p = findStop<'"', '\\'>(p, end);
  for (;;) {
    if (inString) {
      while (p < end && *p == '\\') p = findStop<'"', '\\'>(p + 2, end);
      if (p >= end) return true;
      ++p;  // past the closing quote
      inString = 0;
    }
    p = findStop<'"', ' ', '\t', '\n', '\r'>(p, end);
    if (p == end) return true;
    if (*p != '"') return false;
    p = findStop<'"', '\\'>(p + 1, end);
    inString = 1;
  }
}

namespace {

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Past a JSON string's opening quote to past its closing quote, or null when
// unsure: a \u escape, a control character, bytes that are not UTF-8, or the
// end of the text.
const char *skipJsonString(const char *p, const char *end) {
  for (;;) {
#if defined(__SSE2__)
    // Quotes, backslashes, and bytes under 0x20 or from 0x80 (negative as
    // signed), sixteen at a time.
    while (end - p >= 16) {
      __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
      __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                                _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))),
                                   _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)));
      if (int mask = _mm_movemask_epi8(stops)) {
        p += __builtin_ctz(static_cast<unsigned>(mask));
        break;
      }
      p += 16;
    }
#endif
    while (p < end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20 &&
           static_cast<unsigned char>(*p) < 0x80) {
      ++p;
    }
    if (p >= end) return nullptr;
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') return p + 1;
    if (c == '\\') {
      if (end - p < 2) return nullptr;
      switch (p[1]) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': p += 2; continue;
        default: return nullptr;  // \u and its surrogates, or a bad escape
      }
    }
    if (c < 0x20) return nullptr;
    size_t n = utf8Length(std::string_view(p, static_cast<size_t>(end - p)), 0);
    if (n == 0) return nullptr;
    p += n;
  }
}

// Past a JSON number, or null when unsure: bad syntax, or a number whose
// reading a parser might refuse or round to infinity (more than 18 whole
// digits, a three-digit exponent, more than 40 bytes).
// Past the digits from p: eight bytes at a time where there are eight.
const char *skipDigits(const char *p, const char *end) {
  while (end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    // A digit becomes 0 to 9; adding 0x76 sets the high bit of any byte
    // above 9 (a carry only reaches the bytes after the first non-digit).
    uint64_t x = word ^ 0x3030303030303030u;
    uint64_t stops = ((x + 0x7676767676767676u) | x) & 0x8080808080808080u;
    if (stops) return p + __builtin_ctzll(stops) / 8;
    p += 8;
  }
  while (p < end && *p >= '0' && *p <= '9') ++p;
  return p;
}

const char *skipJsonNumber(const char *p, const char *end) {
  const char *start = p;
  if (p < end && *p == '-') ++p;
  auto digit = [&] { return p < end && *p >= '0' && *p <= '9'; };
  if (!digit()) return nullptr;
  if (*p == '0') {
    ++p;
  } else {
    const char *whole = p;
    p = skipDigits(p, end);
    if (p - whole > 18) return nullptr;
  }
  if (p < end && *p == '.') {
    ++p;
    if (!digit()) return nullptr;
    p = skipDigits(p, end);
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    const char *exponent = p;
    while (digit()) ++p;
    if (p == exponent || p - exponent > 2) return nullptr;
  }
  if (p - start > 40) return nullptr;
  return p;
}

}  // namespace

QuickJson quickJsonCheck(std::string_view text) {
  constexpr int kMaxQuickDepth = 64;
  char closing[kMaxQuickDepth];  // the closing bracket of each open container
  int depth = 0;
  bool spaced = false;
  const char *p = text.data(), *end = p + text.size();
  auto skipSpace = [&] {
    // One test in the common case: JSON's white space is all at or under ' '.
    while (p < end && static_cast<unsigned char>(*p) <= ' ' && isJsonSpace(*p)) {
      ++p;
      spaced = true;
    }
  };
  skipSpace();
  if (p >= end || (*p != '{' && *p != '[')) return QuickJson::kUnsure;
  // Each turn reads one value, then what follows it: a comma and the next
  // member's key, or the ends of the containers it closes.
  for (;;) {
    skipSpace();
    if (p >= end) return QuickJson::kUnsure;
    switch (*p) {
      case '{': case '[': {
        if (depth == kMaxQuickDepth) return QuickJson::kUnsure;
        bool object = *p == '{';
        closing[depth++] = object ? '}' : ']';
        ++p;
        skipSpace();
        if (p < end && *p == closing[depth - 1]) {  // empty
          ++p;
          --depth;
          break;
        }
        if (object) {
          if (p >= end || *p != '"' || !(p = skipJsonString(p + 1, end))) return QuickJson::kUnsure;
          skipSpace();
          if (p >= end || *p != ':') return QuickJson::kUnsure;
          ++p;
        }
        continue;  // to the first value
      }
      case '"':
        if (!(p = skipJsonString(p + 1, end))) return QuickJson::kUnsure;
        break;
      case 't':
        if (end - p < 4 || std::memcmp(p, "true", 4) != 0) return QuickJson::kUnsure;
        p += 4;
        break;
      case 'f':
        if (end - p < 5 || std::memcmp(p, "false", 5) != 0) return QuickJson::kUnsure;
        p += 5;
        break;
      case 'n':
        if (end - p < 4 || std::memcmp(p, "null", 4) != 0) return QuickJson::kUnsure;
        p += 4;
        break;
      default:
        if (!(p = skipJsonNumber(p, end))) return QuickJson::kUnsure;
        break;
    }
    // After a value: the ends of the containers it closes, then a comma and
    // the next value (after a key, in an object), or the end of the text.
    for (;;) {
      skipSpace();
      if (depth == 0) return p == end ? (spaced ? QuickJson::kSpaced : QuickJson::kCompact) : QuickJson::kUnsure;
      if (p >= end) return QuickJson::kUnsure;
      if (*p == closing[depth - 1]) {
        ++p;
        --depth;
        continue;
      }
      break;
    }
    if (*p != ',') return QuickJson::kUnsure;
    ++p;
    if (closing[depth - 1] == '}') {
      skipSpace();
      if (p >= end || *p != '"' || !(p = skipJsonString(p + 1, end))) return QuickJson::kUnsure;
      skipSpace();
      if (p >= end || *p != ':') return QuickJson::kUnsure;
      ++p;
    }
  }
}

namespace {

std::string depthMessage() { return fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth); }

// A document simdjson refuses for a number it cannot hold (a whole number
// beyond 64 bits, which JSON allows) goes to a parser that turns such numbers
// into doubles, as a JSON number too large for bigint is stored.
void encodeJsonSlowly(std::string_view text, const TypeSpec &type, std::string &value) {
  JsonScratch &s = scratch();
  // That parser takes a NUL for the end of the text and would accept "1\0x".
  if (std::memchr(text.data(), '\0', text.size())) throw invalid_argument("invalid JSON: a NUL byte outside a string");
  if (minifyJson(text, s.text) > kMaxJsonDepth) throw invalid_argument(depthMessage());
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception &e) {  // syntax errors, and numbers no double can hold
    std::string reason = e.what();
    if (size_t tag = reason.find("] "); reason.starts_with('[') && tag != std::string::npos) reason.erase(0, tag + 2);
    if (size_t colon = reason.find(": "); colon != std::string::npos) reason = reason.substr(colon + 2);
    constexpr int kNumberOverflow = 406;
    throw invalid_argument(fmt::format("invalid JSON: {}{}", quotedForMessage(reason, 200),
                                       e.id == kNumberOverflow
                                           ? "; a number's magnitude is at most 1.7976931348623157e+308"
                                           : ""));
  }
  if (doc.is_number()) {
    double d = doc.get<double>();
    value.push_back(TSDB_DATA_TYPE_DOUBLE);
    value.append(reinterpret_cast<const char *>(&d), 8);
    return;
  }
  // Only numbers send a document here, so the rest is an array or object.
  value.push_back(TSDB_DATA_TYPE_NCHAR);
  size_t prefixAt = value.size();
  beginPrefixed(value, prefixAt);
  appendUtf8AsUcs4(value, s.text);
  checkLength(value.size() - prefixAt - VARSTR_HEADER_SIZE, type, "JSON value");
  endPrefixed(value, prefixAt);
}

std::string jsonErrorText(simdjson::error_code code) {
  switch (code) {
    case simdjson::EMPTY: return "no value";
    case simdjson::UTF8_ERROR: return "invalid UTF-8";
    case simdjson::UNCLOSED_STRING: return "a string is never closed";
    case simdjson::STRING_ERROR: return "a string holds a bad escape";
    case simdjson::UNESCAPED_CHARS: return "a string holds a control character that must be escaped";
    case simdjson::T_ATOM_ERROR: case simdjson::F_ATOM_ERROR: case simdjson::N_ATOM_ERROR:
      return "a word that is not true, false or null";
    case simdjson::TAPE_ERROR:
      return "unexpected character (a missing or extra comma, colon, bracket or brace, or text after the value)";
    default: return simdjson::error_message(code);
  }
}

// Text stored with the nchar tag, as UCS-4 behind its length prefix.
void storeJsonText(std::string_view text, const TypeSpec &type, const char *what, std::string &value) {
  value.push_back(TSDB_DATA_TYPE_NCHAR);
  size_t prefixAt = value.size();
  beginPrefixed(value, prefixAt);
  appendUtf8AsUcs4(value, text);
  checkLength(value.size() - prefixAt - VARSTR_HEADER_SIZE, type, what);
  endPrefixed(value, prefixAt);
}

// The JSON value's encoding: a tag byte, then the tag's value. With
// `asWritten`, whether the text is an array or object already compact, so
// stored as written.
void encodeJson(std::string_view text, const TypeSpec &type, std::string &value, bool *asWritten = nullptr) {
  JsonScratch &s = scratch();
  if (asWritten) *asWritten = false;
  if (QuickJson quick = quickJsonCheck(text); quick != QuickJson::kUnsure) {
    std::string_view compact = text;
    if (quick == QuickJson::kSpaced) {
      minifyJson(text, s.text);  // no deeper than the quick check's limit
      compact = s.text;
    }
    storeJsonText(compact, type, "JSON value", value);
    if (asWritten) *asWritten = quick == QuickJson::kCompact;
    return;
  }
  if (!s.parserReady) {
    // The parser counts a value inside the innermost array as a level too.
    if (s.parser.allocate(4096, kMaxJsonDepth + 1) != simdjson::SUCCESS) throw std::bad_alloc();
    s.parserReady = true;
  }
  s.text.assign(text);
  s.text.append(simdjson::SIMDJSON_PADDING, '\0');
  simdjson::dom::element doc;
  simdjson::error_code error = s.parser.parse(s.text.data(), text.size(), false).get(doc);
  if (error == simdjson::NUMBER_ERROR) {
    size_t at = value.size();
    encodeJsonSlowly(text, type, value);
    if (asWritten) *asWritten = static_cast<uint8_t>(value[at]) == TSDB_DATA_TYPE_NCHAR && isCompactJson(text);
    return;
  }
  if (error == simdjson::DEPTH_ERROR) throw invalid_argument(depthMessage());
  if (error == simdjson::MEMALLOC || error == simdjson::CAPACITY) throw std::bad_alloc();
  if (error) throw invalid_argument("invalid JSON: " + jsonErrorText(error));
  switch (doc.type()) {
    case simdjson::dom::element_type::NULL_VALUE:
      value.push_back(TSDB_DATA_TYPE_NULL);
      return;
    case simdjson::dom::element_type::BOOL:
      value.push_back(TSDB_DATA_TYPE_BOOL);
      value.push_back(static_cast<char>(doc.get_bool().value_unsafe()));
      return;
    case simdjson::dom::element_type::INT64: {
      int64_t n = doc.get_int64().value_unsafe();
      value.push_back(TSDB_DATA_TYPE_BIGINT);
      value.append(reinterpret_cast<const char *>(&n), 8);
      return;
    }
    case simdjson::dom::element_type::UINT64:  // too big for a bigint: a double
    case simdjson::dom::element_type::DOUBLE: {
      double d = doc.type() == simdjson::dom::element_type::UINT64
                     ? static_cast<double>(doc.get_uint64().value_unsafe())
                     : doc.get_double().value_unsafe();
      value.push_back(TSDB_DATA_TYPE_DOUBLE);
      value.append(reinterpret_cast<const char *>(&d), 8);
      return;
    }
    case simdjson::dom::element_type::STRING:
      storeJsonText(doc.get_string().value_unsafe(), type, "JSON string", value);
      return;
    case simdjson::dom::element_type::ARRAY:
    case simdjson::dom::element_type::OBJECT: {
      // Text already compact is its own compact form, and one no longer than
      // the depth limit cannot nest deeper than it.
      std::string_view compact = text;
      bool isCompact = isCompactJson(text);
      if (text.size() > static_cast<size_t>(kMaxJsonDepth) || !isCompact) {
        if (minifyJson(text, s.text) > kMaxJsonDepth) throw invalid_argument(depthMessage());
        compact = s.text;
      }
      storeJsonText(compact, type, "JSON value", value);
      if (asWritten) *asWritten = isCompact;
      return;
    }
  }
}

// Whether a compact object's first key is one of the wrappers' (json, hex)
// or may spell one with escapes: such an object is written inside
// {"json":...}, so that a reader tells it from a wrapper.
bool looksLikeAWrapper(std::string_view object) {
  if (!object.starts_with("{\"")) return false;
  size_t end = object.find('"', 2);
  if (end == std::string_view::npos) return false;
  std::string_view key = object.substr(2, end - 2);
  return key == "json" || key == "hex" || key.find('\\') != std::string_view::npos;
}

// A JSON column's value, as JSON text. In the JSON form a null row is null,
// so the JSON null value is {"json":null}.
void appendJsonColumnValue(std::string &out, const SUdfColumn &column, int32_t row, JsonShape shape, bool json) {
  const char *v = udfColDataGetData(&column, row);
  switch (static_cast<uint8_t>(v[0])) {
    case TSDB_DATA_TYPE_NULL: out += json ? "{\"json\":null}" : "null"; return;
    case TSDB_DATA_TYPE_BOOL: out += v[1] != 0 ? "true" : "false"; return;
    case TSDB_DATA_TYPE_BIGINT: { int64_t n; std::memcpy(&n, v + 1, 8); appendNumber(out, n); return; }
    case TSDB_DATA_TYPE_DOUBLE: {
      double d;
      std::memcpy(&d, v + 1, 8);
      if (!json && !std::isfinite(d)) {
        out += std::isnan(d) ? "NaN" : d > 0 ? "Infinity" : "-Infinity";
        return;
      }
      size_t at = out.size();
      appendFloat(out, d, true);
      // A whole double would read as a bigint: the point keeps it a double.
      if (out.find_first_of(".en", at) == std::string::npos) out += ".0";
      return;
    }
    default: {
      std::string_view ucs4(varDataVal(v + 1), varDataLen(v + 1));
      // One buffer a thread, reused from value to value: no allocation per value.
      thread_local std::string text;
      text.clear();
      if (!appendUcs4AsUtf8(text, ucs4) && json) {
        appendJsonBytes(out, ucs4);  // code points that are no characters, as a result may hold
        return;
      }
      bool container = shape == JsonShape::kContainer || (shape == JsonShape::kUnknown && isJsonContainer(text));
      if (container && json && looksLikeAWrapper(text)) {
        out += "{\"json\":";
        out += text;
        out += '}';
      } else if (container) {
        out += text;
      } else {
        appendJsonString(out, text);
      }
      return;
    }
  }
}

}  // namespace

void decodeJson(udfhost::Column &column, const TypeSpec &type, std::string_view text) {
  decodeJsonAsWritten(column, type, text);
}

bool decodeJsonAsWritten(udfhost::Column &column, const TypeSpec &type, std::string_view text) {
  // Surely valid and surely short enough: widened straight into the column.
  if (text.size() * 4 <= static_cast<size_t>(type.maxContent)) {
    if (QuickJson quick = quickJsonCheck(text); quick != QuickJson::kUnsure) {
      std::string_view compact = text;
      if (quick == QuickJson::kSpaced) {
        minifyJson(text, scratch().text);  // no deeper than the quick check's limit
        compact = scratch().text;
      }
      constexpr size_t kHeader = 1 + VARSTR_HEADER_SIZE;  // the nchar tag, the length
      char *at = column.roomForValue(kHeader + 4 * compact.size());
      at[0] = static_cast<char>(TSDB_DATA_TYPE_NCHAR);
      size_t content = utf8ToUcs4(compact, at + kHeader);
      varDataSetLen(at + 1, content);
      column.keepWritten(kHeader + content);
      return quick == QuickJson::kCompact;
    }
  }
  std::string &value = valueScratch();
  value.clear();
  bool asWritten = false;
  encodeJson(text, type, value, &asWritten);
  column.appendEncoded(value);
  return asWritten;
}

void writeJsonText(std::string &out, const SUdfColumn &column, int32_t row, JsonShape shape) {
  appendJsonColumnValue(out, column, row, shape, false);
}

void writeJsonJson(std::string &out, const SUdfColumn &column, int32_t row, JsonShape shape) {
  appendJsonColumnValue(out, column, row, shape, true);
}

namespace {

// Writes `text` as a JSON string. A byte that is not UTF-8 becomes U+FFFD,
// or, when `strict`, stops the writing: `out` is left as it was and the
// answer is false.
bool writeJsonString(std::string &out, std::string_view text, bool strict) {
  size_t at = out.size();
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    while (i < text.size()) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++i;
    }
    out.append(text.data() + start, i - start);
    if (i == text.size()) break;
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      size_t n = utf8Length(text, i);
      if (n == 0) {
        if (strict) {
          out.resize(at);
          return false;
        }
        out += "\xEF\xBF\xBD";  // U+FFFD for a byte that is not UTF-8
        ++i;
      } else {
        out.append(text.data() + i, n);
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += fmt::format("\\u{:04x}", c); break;
    }
    ++i;
  }
  out.push_back('"');
  return true;
}

}  // namespace

void appendJsonString(std::string &out, std::string_view text) { writeJsonString(out, text, false); }

bool appendUtf8JsonString(std::string &out, std::string_view text) { return writeJsonString(out, text, true); }

void appendJsonBytes(std::string &out, std::string_view bytes) {
  out += "{\"hex\":\"";
  appendHexText(out, bytes.data(), bytes.size());
  out += "\"}";
}

bool isJsonContainer(std::string_view text) {
  if (text.empty() || (text.front() != '[' && text.front() != '{')) return false;
  try {
    TypeSpec any{TSDB_DATA_TYPE_JSON, 0, INT32_MAX, "json"};
    std::string value;
    encodeJson(text, any, value);
    return true;
  } catch (const invalid_argument &) {
    return false;
  }
}

void JsonDocument::next(std::string_view key) {
  if (!open_.empty()) {
    text_ += open_.back().empty ? "\n" : ",\n";
    open_.back().empty = false;
    text_.append(2 * open_.size(), ' ');
  }
  if (!key.empty()) {
    appendJsonString(text_, key);
    text_ += ": ";
  }
}

JsonDocument &JsonDocument::begin(std::string_view key, char opening, char closing) {
  next(key);
  text_ += opening;
  open_.push_back({closing, true});
  return *this;
}

JsonDocument &JsonDocument::beginObject(std::string_view key) { return begin(key, '{', '}'); }
JsonDocument &JsonDocument::beginArray(std::string_view key) { return begin(key, '[', ']'); }

JsonDocument &JsonDocument::end() {
  Open closed = open_.back();
  open_.pop_back();
  if (!closed.empty) {
    text_ += '\n';
    text_.append(2 * open_.size(), ' ');
  }
  text_ += closed.closing;
  return *this;
}

JsonDocument &JsonDocument::add(std::string_view key, std::string_view value) {
  next(key);
  appendJsonString(text_, value);
  return *this;
}

JsonDocument &JsonDocument::add(std::string_view key, double value) {
  if (!std::isfinite(value)) return addNull(key);
  next(key);
  size_t at = text_.size();
  appendNumber(text_, value);
  if (text_.find_first_of(".e", at) == std::string::npos) text_ += ".0";
  return *this;
}

JsonDocument &JsonDocument::add(std::string_view key, int64_t value) {
  next(key);
  appendNumber(text_, value);
  return *this;
}

JsonDocument &JsonDocument::add(std::string_view key, bool value) {
  next(key);
  text_ += value ? "true" : "false";
  return *this;
}

JsonDocument &JsonDocument::addNull(std::string_view key) {
  next(key);
  text_ += "null";
  return *this;
}

}  // namespace udfrun
