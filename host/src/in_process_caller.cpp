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
  // The counts a call must leave alone: the rest of udfrun reads the block by them.
  const SUdfDataBlock counts = *block;
  try {
    outcome.status = function_(block, result);
  } catch (const std::bad_alloc &) {
    *block = counts;
    throw;
  } catch (const std::exception &e) {
    outcome.ending = CallOutcome::Ending::kInProcessFault;
    outcome.detail = "threw " + currentExceptionType() + " (" + e.what() + ")";
  } catch (...) {
    outcome.ending = CallOutcome::Ending::kInProcessFault;
    outcome.detail = "threw " + currentExceptionType();
  }
  outcome.elapsed = std::chrono::steady_clock::now() - start;
  outcome.inCall = outcome.elapsed;
  if (block->numOfRows != counts.numOfRows || block->numOfCols != counts.numOfCols ||
      block->udfCols != counts.udfCols) {
    std::string what = block->numOfRows != counts.numOfRows
                           ? "numOfRows from " + std::to_string(counts.numOfRows) + " to " +
                                 std::to_string(block->numOfRows)
                       : block->numOfCols != counts.numOfCols
                           ? "numOfCols from " + std::to_string(counts.numOfCols) + " to " +
                                 std::to_string(block->numOfCols)
                           : std::string("udfCols, its array of columns");
    *block = counts;
    if (outcome.ending == CallOutcome::Ending::kReturned) {
      outcome.ending = CallOutcome::Ending::kInProcessFault;
      outcome.detail = "changed its argument block's " + what;
    }
  }
  return outcome;
}

}  // namespace udfhost
