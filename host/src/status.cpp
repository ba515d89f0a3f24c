#include "udfhost/status.h"

#include <cstdio>

#include "veskerror.h"

namespace udfhost {

namespace {

struct Named {
  int32_t code;
  const char *name;
};

constexpr Named kNames[] = {
#include "status_names.inc"
};

std::string number(int32_t status) {
  char text[16];
  if (status < 0) {
    std::snprintf(text, sizeof(text), "0x%08x", static_cast<unsigned>(status));
  } else {
    std::snprintf(text, sizeof(text), "%d", status);
  }
  return text;
}

}  // namespace

std::string statusName(int32_t status) {
  for (const Named &n : kNames) {
    if (n.code == status) return std::string(n.name) + " (" + number(status) + ")";
  }
  return number(status);
}

std::optional<int32_t> statusCode(std::string_view name) {
  for (const Named &n : kNames) {
    if (name == n.name) return n.code;
  }
  return std::nullopt;
}

std::string statusNames() {
  std::string out;
  for (const Named &n : kNames) out += std::string(out.empty() ? "" : ", ") + n.name;
  return out;
}

}  // namespace udfhost
