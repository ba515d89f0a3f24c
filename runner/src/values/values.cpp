#include "values/values.h"

namespace udfrun {

std::string valueText(const SUdfColumn &column, int32_t row) {
  std::string out;
  appendValueText(out, column, row);
  return out;
}

std::string valueJson(const SUdfColumn &column, int32_t row) {
  std::string out;
  appendValueJson(out, column, row);
  return out;
}

}  // namespace udfrun
