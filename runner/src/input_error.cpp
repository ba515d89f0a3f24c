#include "udfrun/input_error.h"

#include <fmt/format.h>

namespace udfrun {

std::string formatInputError(const std::string &fileName, const std::string &text, const InputError &error) {
  SourcePosition where = error.where();
  if (where.line <= 0) {
    return fmt::format("{}: {}", fileName, error.what());
  }
  std::string message = where.column > 0 ? fmt::format("{}:{}:{}: {}", fileName, where.line, where.column, error.what())
                                         : fmt::format("{}:{}: {}", fileName, where.line, error.what());
  // The offending line, and a caret under the column.
  size_t start = 0;
  for (int line = 1; line < where.line && start != std::string::npos; ++line) {
    start = text.find('\n', start);
    if (start != std::string::npos) ++start;
  }
  if (start == std::string::npos || start > text.size()) return message;
  size_t end = text.find_first_of("\r\n", start);
  std::string_view lineText(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
  if (lineText.size() > 200 || where.column <= 0) return message;
  std::string caret;
  int column = 1;
  for (unsigned char c : lineText) {
    if (column >= where.column) break;
    if ((c & 0xC0) == 0x80) continue;
    caret.push_back(c == '\t' ? '\t' : ' ');
    ++column;
  }
  return fmt::format("{}\n  {}\n  {}^", message, lineText, caret);
}

}  // namespace udfrun
