// udfJsonFind (veskudfvalue.h) on arbitrary text, held to nlohmann-json as
// the reference: the text is refused exactly when the reference refuses it
// as an object (but for what the lookup knowingly takes: lone surrogate
// escapes, numbers beyond a double's range), a found value equals the
// reference's value of the key (the last of duplicates), and the same text
// in UCS-4 gives the same answer, its fault at the same character.
//
// Input: the first byte is the key's length (mod 8), then the key, then the
// text.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "veskudfvalue.h"

namespace {

[[noreturn]] void fail(const char *what) {
  std::fputs(what, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

// UTF-8 to UCS-4 little-endian; false for text that is no UTF-8.
bool toUcs4(const std::string &utf8, std::string &out) {
  for (size_t i = 0; i < utf8.size();) {
    unsigned char b = static_cast<unsigned char>(utf8[i]);
    uint32_t cp;
    size_t n;
    if (b < 0x80) {
      cp = b, n = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      cp = b & 0x1F, n = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      cp = b & 0x0F, n = 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      cp = b & 0x07, n = 4;
    } else {
      return false;
    }
    if (i + n > utf8.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      unsigned char c = static_cast<unsigned char>(utf8[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = cp << 6 | (c & 0x3F);
    }
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    for (int k = 0; k < 4; ++k) out += static_cast<char>((cp >> (8 * k)) & 0xFF);
    i += n;
  }
  return true;
}

std::string unescaped(const SUdfJsonValue &v) {
  int32_t n = udfJsonString(&v, nullptr, 0);
  std::string out(static_cast<size_t>(n), '\0');
  if (udfJsonString(&v, out.data(), n) != n) fail("udfJsonString gives two lengths");
  return out;
}

// The span back as UTF-8 text.
std::string spanText(const SUdfJsonText &t) {
  if (t.encoding == UDF_TEXT_UTF8) return std::string(t.data, static_cast<size_t>(t.len));
  std::string out;
  for (int32_t i = 0; i + 4 <= t.len; i += 4) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(t.data) + i;
    uint32_t cp = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | cp >> 6), out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | cp >> 12), out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | cp >> 18), out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

bool sameDouble(double a, double b) { return a == b ? std::signbit(a) == std::signbit(b) : std::isnan(a) && std::isnan(b); }

// The value found against the reference's.
void checkValue(const SUdfJsonValue &v, const nlohmann::json &want) {
  switch (v.kind) {
    case UDF_JSON_NULL:
      if (!want.is_null()) fail("null where the reference has another value");
      break;
    case UDF_JSON_BOOL:
      if (!want.is_boolean() || want.get<bool>() != v.boolean) fail("a bool differs");
      break;
    case UDF_JSON_NUMBER:
      if (!want.is_number()) fail("a number where the reference has another value");
      if (want.is_number_float()) {
        if (!sameDouble(v.number, want.get<double>())) fail("a number's double differs");
      } else if (v.number != (want.is_number_unsigned() ? static_cast<double>(want.get<uint64_t>())
                                                        : static_cast<double>(want.get<int64_t>()))) {
        fail("an integer's double differs");
      }
      if (v.isInteger && (!want.is_number_integer() || want.get<int64_t>() != v.integer)) fail("an integer differs");
      break;
    case UDF_JSON_STRING:
      if (!want.is_string() || want.get<std::string>() != unescaped(v)) fail("a string differs");
      break;
    case UDF_JSON_OBJECT:
    case UDF_JSON_ARRAY:
      if (nlohmann::json::parse(spanText(v.text)) != want) fail("a nested value differs");
      if ((v.kind == UDF_JSON_OBJECT) != want.is_object()) fail("object and array confused");
      break;
    case UDF_JSON_ABSENT: fail("absent where the reference has the key");
  }
}

// The reference refuses what the lookup takes on purpose: a lone surrogate
// escape (U+FFFD in the lookup) and a number past a double's range (an
// infinity in the lookup).
bool knownDifference(const std::exception &e) {
  std::string what = e.what();
  return what.find("surrogate") != std::string::npos || what.find("number overflow") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  size_t keyLen = data[0] % 8u;
  if (size < 1 + keyLen) return 0;
  std::string key(reinterpret_cast<const char *>(data) + 1, keyLen);
  std::string text(reinterpret_cast<const char *>(data) + 1 + keyLen, size - 1 - keyLen);

  SUdfJsonText utf8 = {text.data(), static_cast<int32_t>(text.size()), UDF_TEXT_UTF8};
  SUdfJsonValue v;
  int32_t code = udfJsonFind(utf8, key.data(), static_cast<int32_t>(key.size()), &v);
  std::string keyUcs4;
  bool keyIsUtf8 = toUcs4(key, keyUcs4);
  if (code == TSDB_CODE_SUCCESS && !keyIsUtf8) fail("a key that is no UTF-8 was accepted");

  // The reference, on text within both nesting limits.
  size_t brackets = 0;
  for (char c : text) brackets += c == '[' || c == '{';
  // (The reference also skips a byte-order mark, which JSON text lacks, and
  // takes a zero byte for the end of the text.)
  if (keyIsUtf8 && brackets < UDF_JSON_MAX_DEPTH && text.rfind("\xEF\xBB\xBF", 0) != 0 &&
      text.find('\0') == std::string::npos) {
    nlohmann::json doc;
    bool parsed = false, skip = false;
    try {
      doc = nlohmann::json::parse(text);
      parsed = doc.is_object();
    } catch (const std::exception &e) {
      skip = knownDifference(e);
    }
    if (!skip) {
      if (parsed != (code == TSDB_CODE_SUCCESS)) fail(parsed ? "a text the reference reads was refused" : "a text the reference refuses was accepted");
      if (parsed) {
        auto it = doc.find(key);
        if (it == doc.end()) {
          if (v.kind != UDF_JSON_ABSENT) fail("a key the reference lacks was found");
        } else {
          checkValue(v, *it);
        }
      }
    }
  }

  // The same text in UCS-4.
  std::string ucs4;
  if (keyIsUtf8 && toUcs4(text, ucs4)) {
    SUdfJsonText wide = {ucs4.data(), static_cast<int32_t>(ucs4.size()), UDF_TEXT_UCS4};
    SUdfJsonValue w;
    if (udfJsonFind(wide, key.data(), static_cast<int32_t>(key.size()), &w) != code) fail("UCS-4 gives another status");
    if (w.kind != v.kind) fail("UCS-4 gives another kind");
    if (code != TSDB_CODE_SUCCESS) {
      int32_t characters = 0;
      for (int32_t i = 0; i < v.errorAt; ++i) characters += (static_cast<unsigned char>(text[static_cast<size_t>(i)]) & 0xC0) != 0x80;
      if (w.errorAt != characters) fail("UCS-4 places the fault elsewhere");
    } else if (v.kind != UDF_JSON_ABSENT) {
      if (w.boolean != v.boolean || !sameDouble(w.number, v.number) || w.isInteger != v.isInteger ||
          (v.isInteger && w.integer != v.integer) || spanText(w.text) != spanText(v.text)) {
        fail("UCS-4 gives another value");
      }
      if (v.kind == UDF_JSON_STRING && unescaped(w) != unescaped(v)) fail("UCS-4 gives another string");
    }
  }
  return 0;
}
