// The formats makeFormatter chooses from, one file each.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "output/format.h"

namespace udfrun {

std::unique_ptr<Formatter> makeTableFormatter(const std::vector<ArgumentColumn> &columns, const std::string &resultName);
std::unique_ptr<Formatter> makeCsvFormatter(const std::vector<ArgumentColumn> &columns, const std::string &resultName,
                                            const TypeSpec &resultType);
std::unique_ptr<Formatter> makeJsonlFormatter(const std::vector<ArgumentColumn> &columns);

}  // namespace udfrun
