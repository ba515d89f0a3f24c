// The json type: a JSON value stored as a tag byte and the tag's value (null,
// bool, bigint, double, or nchar text for strings, objects and arrays), and
// JSON strings in the JSON forms of every type.
#pragma once

#include <string>
#include <string_view>

#include "values/types.h"

namespace udfrun {

// The deepest nesting of arrays and objects a JSON value may have.
constexpr int kMaxJsonDepth = 512;

void decodeJson(udfhost::Column &column, const TypeSpec &type, std::string_view text);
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

// Whether `text` is a JSON array or object within the depth limit.
bool isJsonContainer(std::string_view text);

}  // namespace udfrun
