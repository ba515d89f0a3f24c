#include "input/input_failure.h"

#include <fmt/format.h>

#include "udfhost/exit_status.h"

namespace udfrun {

std::string inputDisplayName(const std::string &path) { return path == "-" ? "<stdin>" : path; }

int reportInputFailure(std::ostream &err, const std::string &inputName, const InputError &error) {
  err << "udfrun: error: " << formatInputError(inputName, error) << '\n';
  return udfhost::kExitBadInput;
}

int reportInputFailure(std::ostream &err, const std::string &inputName, const SourceError &error) {
  if (auto *stopped = dynamic_cast<const SourceStopped *>(&error)) {
    err << fmt::format("udfrun: {}: {}\n", inputName, error.what());
    return 128 + stopped->signal();
  }
  err << fmt::format("udfrun: error: {}: {}\n", inputName, error.what());
  return udfhost::kExitBadInput;
}

}  // namespace udfrun
