#include "values/csv_field.h"

namespace udfrun {

void appendCsvField(std::string &out, std::string_view text, bool forceQuotes) {
  if (!forceQuotes && text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += text;
    return;
  }
  out.push_back('"');
  for (size_t start = 0;;) {
    size_t quote = text.find('"', start);
    if (quote == std::string_view::npos) {
      out.append(text.substr(start));
      break;
    }
    out.append(text.substr(start, quote + 1 - start));
    out.push_back('"');
    start = quote + 1;
  }
  out.push_back('"');
}

bool hasOuterSpace(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t'; };
  return !text.empty() && (space(text.front()) || space(text.back()));
}

bool readsAsNull(std::string_view text) {
  if (text.empty() || text == "NULL") return true;
  if (text.size() <= 4 || !hasOuterSpace(text)) return false;
  auto space = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text == "NULL";
}

}  // namespace udfrun
