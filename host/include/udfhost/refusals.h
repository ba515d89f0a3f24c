// The calls a fuzzer's function refused (returned a failure status for), so
// that a run where it refused everything is not taken for one that passed:
// udfrun fuzz and the coverage route count them here and say the same.
#pragma once

#include <cstdint>
#include <string>

namespace udfhost {

// Plain data, so that it may live in memory a child process shares.
struct Refusals {
  static constexpr int kKinds = 8;  // statuses told apart; later ones are counted, not named
  int64_t calls = 0;
  int64_t refused = 0;
  int kinds = 0;
  int32_t status[kKinds] = {};
  int64_t count[kKinds] = {};

  // One clean call (no failure injected into it): refused with `status`, or not.
  void add(bool wasRefused, int32_t status);
  bool allRefused() const { return calls > 0 && refused == calls; }
  bool mostlyRefused() const { return refused * 2 > calls; }
};

// The option names a run was given its types with, for the likely cause.
struct TypeOptions {
  std::string arguments;   // "--args"
  std::string resultType;  // "--result-type (-r)"
};

// "most often TSDB_CODE_UDF_INVALID_OUTPUT_TYPE (0x80002901), 656 of them:
// is the result type (--result-type (-r)) the one the function returns?";
// for any other status the argument types are the likely cause.
std::string describeRefusals(const Refusals &refusals, const TypeOptions &options);

}  // namespace udfhost
