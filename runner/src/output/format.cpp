#include "output/format.h"

#include <unistd.h>

#include "output/formatters.h"

namespace udfrun {

OutputFormat outputFormatNamed(const std::string &name) {
  if (name == "auto") return isatty(STDOUT_FILENO) ? OutputFormat::kTable : OutputFormat::kCsv;
  if (name == "table") return OutputFormat::kTable;
  if (name == "csv") return OutputFormat::kCsv;
  return OutputFormat::kJsonl;
}

std::unique_ptr<Formatter> makeFormatter(OutputFormat format, const std::vector<ArgumentColumn> &columns,
                                         const std::string &resultName, const TypeSpec &resultType) {
  switch (format) {
    case OutputFormat::kCsv: return makeCsvFormatter(columns, resultName, resultType);
    case OutputFormat::kJsonl: return makeJsonlFormatter(columns);
    case OutputFormat::kTable: break;
  }
  return makeTableFormatter(columns, resultName);
}

}  // namespace udfrun
