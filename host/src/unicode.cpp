#include "udfhost/unicode.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace udfhost {

bool isUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8Length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

size_t utf8Length(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t extra;
  uint32_t cp;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; }
  else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; }
  else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; extra = 3; }
  else return 0;
  if (i + extra >= s.size()) return 0;
  for (size_t k = 1; k <= extra; ++k) {
    unsigned char cont = static_cast<unsigned char>(s[i + k]);
    if ((cont & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cont & 0x3F);
  }
  static const uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return extra + 1;
}

size_t utf8ToUcs4(std::string_view utf8, char *out) {
  char *p = out;
  for (size_t i = 0; i < utf8.size();) {
#if defined(__SSE2__)
    // Runs of ASCII sixteen bytes at a time, each byte widened by
    // interleaving it with zeros.
    while (i + 16 <= utf8.size()) {
      __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(utf8.data() + i));
      if (_mm_movemask_epi8(bytes) != 0) break;
      const __m128i zero = _mm_setzero_si128();
      __m128i low = _mm_unpacklo_epi8(bytes, zero), high = _mm_unpackhi_epi8(bytes, zero);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm_unpacklo_epi16(low, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 16), _mm_unpackhi_epi16(low, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 32), _mm_unpacklo_epi16(high, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 48), _mm_unpackhi_epi16(high, zero));
      p += 64;
      i += 16;
    }
#endif
    // Runs of ASCII eight bytes at a time (the compiler widens them together).
    while (i + 8 <= utf8.size()) {
      uint64_t word;
      std::memcpy(&word, utf8.data() + i, 8);
      if (word & 0x8080808080808080u) break;
      for (int k = 0; k < 8; ++k) {
        uint32_t ascii = static_cast<unsigned char>(utf8[i + k]);
        std::memcpy(p + 4 * k, &ascii, 4);
      }
      p += 32;
      i += 8;
    }
    if (i >= utf8.size()) break;
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    uint32_t cp;
    if (c < 0x80) {
      cp = c;
      ++i;
    } else {
      size_t n = utf8Length(utf8, i);
      if (n == 0) throw std::invalid_argument("invalid UTF-8 at byte " + std::to_string(i + 1));
      cp = c & (0x7F >> n);
      for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
      i += n;
    }
    std::memcpy(p, &cp, 4);
    p += 4;
  }
  return static_cast<size_t>(p - out);
}

void appendUtf8AsUcs4(std::string &out, std::string_view utf8) {
  size_t at = out.size();
  out.resize(at + utf8.size() * 4);
  try {
    out.resize(at + utf8ToUcs4(utf8, out.data() + at));
  } catch (...) {
    out.resize(at);
    throw;
  }
}

bool appendUcs4AsUtf8(std::string &out, std::string_view ucs4) {
  bool valid = ucs4.size() % 4 == 0;  // a partial character is dropped
  size_t at = out.size();
  out.resize(at + ucs4.size());  // at most 4 bytes a character either way
  char *p = out.data() + at;
  for (size_t i = 0; i + 4 <= ucs4.size(); i += 4) {
    uint32_t cp;
    std::memcpy(&cp, ucs4.data() + i, 4);
    if (cp < 0x80) {
      *p++ = static_cast<char>(cp);
      continue;
    }
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      cp = 0xFFFD;
      valid = false;
    }
    if (cp < 0x800) {
      *p++ = static_cast<char>(0xC0 | (cp >> 6));
    } else if (cp < 0x10000) {
      *p++ = static_cast<char>(0xE0 | (cp >> 12));
      *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    } else {
      *p++ = static_cast<char>(0xF0 | (cp >> 18));
      *p++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    }
    if (cp >= 0x80) *p++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  out.resize(p - out.data());
  return valid;
}

std::string ucs4ToUtf8(std::string_view ucs4) {
  std::string out;
  appendUcs4AsUtf8(out, ucs4);
  return out;
}

}  // namespace udfhost
