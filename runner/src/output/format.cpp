#include "output/format.h"

#include "output/formatters.h"

namespace udfrun {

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
