#include "output/csv_field.h"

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

}  // namespace udfrun
