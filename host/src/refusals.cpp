#include "udfhost/refusals.h"

#include "udfhost/status.h"
#include "veskerror.h"

namespace udfhost {

void Refusals::add(bool wasRefused, int32_t code) {
  ++calls;
  if (!wasRefused) return;
  ++refused;
  for (int i = 0; i < kinds; ++i) {
    if (status[i] == code) {
      ++count[i];
      return;
    }
  }
  if (kinds < kKinds) {
    status[kinds] = code;
    count[kinds++] = 1;
  }
}

std::string describeRefusals(const Refusals &refusals, const TypeOptions &options) {
  if (refusals.kinds == 0) return {};
  int most = 0;
  for (int i = 1; i < refusals.kinds; ++i) {
    if (refusals.count[i] > refusals.count[most]) most = i;
  }
  int32_t code = refusals.status[most];
  std::string text = "most often " + statusName(code) + ", " + std::to_string(refusals.count[most]) + " of them: ";
  if (code == TSDB_CODE_UDF_INVALID_OUTPUT_TYPE) {
    return text + "is the result type (" + options.resultType + ") the one the function returns?";
  }
  return text + "are the argument types (" + options.arguments + ") the ones the function takes?";
}

}  // namespace udfhost
