// The json type: a JSON value stored as a tag byte and the tag's value (null,
// bool, bigint, double, or nchar text for strings, objects and arrays), and
// JSON strings in the JSON forms of every type.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "values/types.h"

namespace udfrun {

// The deepest nesting of arrays and objects a JSON value may have.
constexpr int kMaxJsonDepth = 512;

void decodeJson(udfhost::Column &column, const TypeSpec &type, std::string_view text);
// As decodeJson; answers whether `text` is an array or object already in its
// compact form, so stored as it is written.
bool decodeJsonAsWritten(udfhost::Column &column, const TypeSpec &type, std::string_view text);
// A json column's value as JSON text; the text form shows NaN and the
// infinities bare, the JSON form as strings. In the JSON form the JSON null
// is {"json":null}, apart from a null row's null, and an object whose first
// key is json or hex (or holds an escape) is inside {"json":...} too: an
// object with json as its only key stands for that key's value.
void writeJsonText(std::string &out, const SUdfColumn &column, int32_t row, JsonShape shape);
void writeJsonJson(std::string &out, const SUdfColumn &column, int32_t row, JsonShape shape);

// Appends `text` as a quoted JSON string; a byte that is not UTF-8 becomes
// U+FFFD.
void appendJsonString(std::string &out, std::string_view text);

// Appends `text` as a quoted JSON string when it is UTF-8; otherwise leaves
// `out` as it was and answers false.
bool appendUtf8JsonString(std::string &out, std::string_view text);

// The JSON form of text that is not text (bytes that are not UTF-8, code
// points that are not characters): {"hex":"0x..."} with the stored bytes. It
// is lossless: no string prints the same, and a json object that would is
// written inside {"json":...}.
void appendJsonBytes(std::string &out, std::string_view bytes);

// Whether JSON text (valid, so with its strings closed) has no white space
// outside its strings: minifying would leave it as it is.
bool isCompactJson(std::string_view text);

// A quick look at JSON text, in one pass: surely a valid array or object,
// compact (no white space outside its strings) or not; or unsure. It is
// never wrong where it is sure; what it is unsure of (any error, a \u
// escape, deep nesting, a number a parser might refuse or round) goes to the
// full parser, which also words the errors. Storing takes it first, and so
// spares that parser's copy and its tape in the common case.
enum class QuickJson { kUnsure, kCompact, kSpaced };
QuickJson quickJsonCheck(std::string_view text);

// Whether `text` is a JSON array or object within the depth limit.
bool isJsonContainer(std::string_view text);

// A JSON document written as it is built, indented two spaces a level, a
// member or element a line. Members keep the order they are added in.
// Strings are written by appendJsonString; a number that is not finite,
// which JSON lacks, as null; a whole double keeps a ".0" to stay a double.
class JsonDocument {
 public:
  // Inside an object every call names its member's key; inside an array or
  // at the top, the key is left empty.
  JsonDocument &beginObject(std::string_view key = {});
  JsonDocument &beginArray(std::string_view key = {});
  JsonDocument &end();
  JsonDocument &add(std::string_view key, std::string_view value);
  JsonDocument &add(std::string_view key, const char *value) { return add(key, std::string_view(value)); }
  JsonDocument &add(std::string_view key, double value);
  JsonDocument &add(std::string_view key, int64_t value);
  JsonDocument &add(std::string_view key, int32_t value) { return add(key, int64_t{value}); }
  JsonDocument &add(std::string_view key, bool value);
  JsonDocument &addNull(std::string_view key);

  // The document, ended with a line break; every object and array must be ended.
  std::string text() const { return text_ + "\n"; }

 private:
  struct Open {
    char closing;  // '}' or ']'
    bool empty;    // nothing in it yet
  };
  void next(std::string_view key);  // the separator, indent and key of the next member
  JsonDocument &begin(std::string_view key, char opening, char closing);

  std::string text_;
  std::vector<Open> open_;
};

}  // namespace udfrun
