// The byte scan under the splitter and the field parser: the first of a few
// stop bytes, sixteen bytes at a time where the machine has SSE2.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace udfrun {

// The first byte in [p, end) equal to one of Stops, or end.
template <char... Stops>
inline const char *findStop(const char *p, const char *end) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    __m128i hits = _mm_setzero_si128();
    ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(Stops)))), ...);
    if (int mask = _mm_movemask_epi8(hits)) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && ((*p != Stops) && ...)) ++p;
  return p;
}

#if defined(__SSE2__)
// Whether a 64-byte scan is available: ByteMasks and prefixXor below.
inline constexpr bool kHasChunkScan = true;

// The quotes, line feeds and carriage returns among 64 bytes, a bit each
// (bit i for byte i).
struct ByteMasks {
  uint64_t quotes = 0, feeds = 0, returns = 0;
};

inline ByteMasks masksOf64(const char *p) {
  ByteMasks m;
  const __m128i quote = _mm_set1_epi8('"'), feed = _mm_set1_epi8('\n'), ret = _mm_set1_epi8('\r');
  for (int i = 0; i < 4; ++i) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
    m.quotes |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, quote)))) << (16 * i);
    m.feeds |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, feed)))) << (16 * i);
    m.returns |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, ret)))) << (16 * i);
  }
  return m;
}
// The bytes among 64 equal to one of Bytes, a bit each (bit i for byte i).
template <char... Bytes>
inline uint64_t maskOf64(const char *p) {
  uint64_t mask = 0;
  for (int i = 0; i < 4; ++i) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
    __m128i hits = _mm_setzero_si128();
    ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(Bytes)))), ...);
    mask |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(hits))) << (16 * i);
  }
  return mask;
}
#else
inline constexpr bool kHasChunkScan = false;
template <char... Bytes>
inline uint64_t maskOf64(const char *) { return 0; }
struct ByteMasks {
  uint64_t quotes = 0, feeds = 0, returns = 0;
};
inline ByteMasks masksOf64(const char *) { return {}; }
#endif

// Bit i of the result: the parity of bits 0 to i of x. Over a quote mask, the
// bytes inside a quoted field (those after an odd number of quotes).
inline uint64_t prefixXor(uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

}  // namespace udfrun
