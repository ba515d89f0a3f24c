#include "input/input_error.h"

#include <fmt/format.h>

#include "values/unicode.h"

namespace udfrun {

std::string formatInputError(const std::string &fileName, const InputError &error) {
  SourcePosition where = error.where();
  if (where.line <= 0) {
    return fmt::format("{}: {}", fileName, error.what());
  }
  std::string message = where.column > 0 ? fmt::format("{}:{}:{}: {}", fileName, where.line, where.column, error.what())
                                         : fmt::format("{}:{}: {}", fileName, where.line, error.what());
  const std::string &lineText = error.lineText();
  if (lineText.empty() || lineText.size() > 200 || where.column <= 0) return message;
  std::string shown, caret;
  int64_t column = 1;
  for (unsigned char c : lineText) {
    bool continuation = (c & 0xC0) == 0x80;
    // Control bytes would garble the terminal; the caret still lines up.
    shown.push_back(c < 0x20 && c != '\t' ? '?' : static_cast<char>(c));
    if (continuation || column >= where.column) continue;
    caret.push_back(c == '\t' ? '\t' : ' ');
    ++column;
  }
  return fmt::format("{}\n  {}\n  {}^", message, shown, caret);
}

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
