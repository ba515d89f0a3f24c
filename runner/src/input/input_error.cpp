#include "input/input_error.h"

#include <fmt/format.h>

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

}  // namespace udfrun
