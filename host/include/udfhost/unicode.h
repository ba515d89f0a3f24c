// UTF-8 and the UCS-4 little-endian form NCHAR values are stored in: the
// one converter of udfrun and the testing API.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace udfhost {

// Length of the valid UTF-8 character at s[i], or 0 when the bytes there are
// not one (overlong forms, surrogates and code points past U+10FFFF are not).
size_t utf8Length(std::string_view s, size_t i);
bool isUtf8(std::string_view s);

// UTF-8 <-> UCS-4 little-endian; invalid UTF-8 throws std::invalid_argument,
// invalid code points decode as U+FFFD.
void appendUtf8AsUcs4(std::string &out, std::string_view utf8);
// The same into `out`, which has room for 4 bytes a byte of `utf8`; returns
// the bytes written.
size_t utf8ToUcs4(std::string_view utf8, char *out);
std::string ucs4ToUtf8(std::string_view ucs4);
// Answers whether every code point was a character (none became U+FFFD).
bool appendUcs4AsUtf8(std::string &out, std::string_view ucs4);

}  // namespace udfhost
