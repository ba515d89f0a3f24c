// udfrun's version: the kit's, from the project (one release of headers,
// host library, udfrun and CMake package), for --version and the help.
#pragma once

#include <string>

#ifndef VESK_UDF_VERSION
#error "VESK_UDF_VERSION is defined by the build (the project's version)"
#endif

namespace udfrun {

inline constexpr const char *kKitVersion = VESK_UDF_VERSION;

// "udfrun 0.1.0 (VeskUdf kit 0.1.0)": what --version prints and the help's
// first line.
inline std::string versionLine() {
  return std::string("udfrun ") + kKitVersion + " (VeskUdf kit " + kKitVersion + ")";
}

}  // namespace udfrun
