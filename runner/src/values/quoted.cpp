#include "values/quoted.h"

#include <fmt/format.h>

#include "values/unicode.h"

namespace udfrun {

std::string quotedForMessage(std::string_view text, size_t maxCharacters) {
  const size_t kMaxShown = maxCharacters;
  std::string out;
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80 && ++characters > kMaxShown) {
      out += "…";
      break;
    }
    if (c >= 0x80) {
      // Bytes that are not UTF-8 are escaped like control bytes.
      size_t n = utf8Length(text, i);
      if (n == 0) {
        out += fmt::format("\\x{:02x}", c);
      } else {
        out.append(text.substr(i, n));
        i += n - 1;
      }
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace udfrun
