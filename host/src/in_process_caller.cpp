#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <new>
#include <string>

#include "udfhost/caller.h"

namespace udfhost {

namespace {

// The type of the exception being handled, as the source names it.
std::string currentExceptionType() {
  const std::type_info *type = abi::__cxa_current_exception_type();
  if (type == nullptr) return "an exception";
  int status = 0;
  char *readable = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  std::string name = status == 0 && readable != nullptr ? readable : type->name();
  std::free(readable);
  return name;
}

}  // namespace

CallOutcome InProcessCaller::call(SUdfDataBlock *block, SUdfColumn *result) {
  auto start = std::chrono::steady_clock::now();
  CallOutcome outcome;
  try {
    outcome.status = function_(block, result);
  } catch (const std::bad_alloc &) {
    throw;  // memory ran out: the caller's status for that
  } catch (const std::exception &e) {
    outcome.ending = CallOutcome::Ending::kInProcessFault;
    outcome.detail = "threw " + currentExceptionType() + " (" + e.what() + ")";
  } catch (...) {
    outcome.ending = CallOutcome::Ending::kInProcessFault;
    outcome.detail = "threw " + currentExceptionType();
  }
  outcome.elapsed = std::chrono::steady_clock::now() - start;
  outcome.inCall = outcome.elapsed;
  return outcome;
}

}  // namespace udfhost
