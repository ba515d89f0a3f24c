// The range of --timeout, checked so that nan and inf are refused as well as
// values outside it (a range check alone lets nan through).
#pragma once

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace udfrun {

inline constexpr double kMinTimeoutSeconds = 0.001;
inline constexpr double kMaxTimeoutSeconds = 86400;

inline CLI::Validator timeoutSeconds() {
  return CLI::Validator(
      [](std::string &text) -> std::string {
        char *end = nullptr;
        double v = std::strtod(text.c_str(), &end);
        if (end == text.c_str() || *end != '\0' || !(v >= kMinTimeoutSeconds && v <= kMaxTimeoutSeconds)) {
          return "Value " + text + " is not a number of seconds from 0.001 to 86400";
        }
        return {};
      },
      "SECONDS in [0.001, 86400]");
}

// The checked option's seconds as the time limit of a call.
inline std::chrono::milliseconds timeoutFromSeconds(double seconds) {
  return std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
}

}  // namespace udfrun
