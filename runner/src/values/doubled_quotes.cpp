#include "values/doubled_quotes.h"

#include <cstdint>
#include <cstring>

#include "values/scan.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define UDFRUN_HAS_COMPRESS 1
#endif

namespace udfrun {

namespace {

// Sixteen bytes at a time: each chunk is stored whole, and the output moves
// on past its first quote only (the pair's second is skipped).
size_t undoBySixteen(std::string_view content, char *out) {
  char *o = out;
  const char *p = content.data(), *end = p + content.size();
#if defined(__SSE2__)
  while (end - p >= 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o), bytes);
    int quotes = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')));
    if (quotes == 0) {
      p += 16;
      o += 16;
      continue;
    }
    int before = __builtin_ctz(static_cast<unsigned>(quotes));
    p += before + 2;  // past the pair
    o += before + 1;
  }
#endif
  while (p < end) {
    char c = *p++;
    *o++ = c;
    p += c == '"';  // past the pair's second
  }
  return static_cast<size_t>(o - out);
}

#if defined(UDFRUN_HAS_COMPRESS)
// 64 bytes at a time, however many pairs they hold: the second quote of
// each pair (a quote after an odd number of them) is dropped by one
// compress. A pair the chunk's end splits carries into the next.
__attribute__((target("avx512f,avx512bw,avx512vbmi2"))) size_t undoByCompress(std::string_view content, char *out) {
  char *o = out;
  const char *p = content.data();
  size_t left = content.size();
  const __m512i quote = _mm512_set1_epi8('"');
  uint64_t odd = 0;  // all ones when the last chunk ended on a pair's first quote
  while (left > 0) {
    uint64_t take = left >= 64 ? ~uint64_t{0} : (uint64_t{1} << left) - 1;
    __m512i bytes = _mm512_maskz_loadu_epi8(take, p);
    uint64_t quotes = _mm512_cmpeq_epi8_mask(bytes, quote);
    uint64_t inside = prefixXor(quotes) ^ odd;  // from a pair's first quote to before its second
    uint64_t seconds = quotes & ~inside;
    odd = static_cast<uint64_t>(static_cast<int64_t>(inside) >> 63);
    _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(take & ~seconds, bytes));
    size_t n = left >= 64 ? 64 : left;
    o += n - static_cast<size_t>(__builtin_popcountll(seconds));
    p += n;
    left -= n;
  }
  return static_cast<size_t>(o - out);
}

bool hasCompress() {
  static const bool has = __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("avx512bw");
  return has;
}
#endif

}  // namespace

size_t undoDoubledQuotes(std::string_view content, char *out) {
#if defined(UDFRUN_HAS_COMPRESS)
  if (hasCompress()) return undoByCompress(content, out);
#endif
  return undoBySixteen(content, out);
}

size_t undoDoubledQuotesBySixteen(std::string_view content, char *out) { return undoBySixteen(content, out); }

bool undoDoubledQuotesByCompress(std::string_view content, char *out, size_t &length) {
#if defined(UDFRUN_HAS_COMPRESS)
  if (hasCompress()) {
    length = undoByCompress(content, out);
    return true;
  }
#endif
  (void)content;
  (void)out;
  (void)length;
  return false;
}

}  // namespace udfrun
