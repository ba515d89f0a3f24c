// The one failure printer of a call on a block of input: what udfrun says
// about a verdict and the status it comes to. run's pipeline reports each
// block through it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "input/parse.h"
#include "udfhost/verdict.h"
#include "values/types.h"

namespace udfrun {

struct CallReport {
  std::string messages;  // lines for the error stream, each "udfrun: ..."
  int exitStatus = 0;    // udfhost::exitStatusFor(verdict)
  bool stop = false;     // nothing of the result can be shown: the run ends here
};

// A call that ended its worker or returned a failure status: "udfrun: error:
// PLACE: WHY; its results are not shown" (WHY naming what the refusal left
// malformed; with resultTypeHint's for a refused result type). A call that returned success: each violation as "udfrun:
// check: PLACE: WHAT", and for a malformed result an error that ends the run.
CallReport reportCall(const InputBlock &input, const udfhost::Verdict &verdict, const std::string &functionName,
                      const TypeSpec &resultType);

// After a refused result type (TSDB_CODE_UDF_INVALID_OUTPUT_TYPE), what the
// type was and what sets it (`setBy`: "--result-type TYPE"), as a sentence;
// empty for any other status.
std::string resultTypeHint(int32_t status, const TypeSpec &resultType, std::string_view setBy);

// Whether a call is worth narrowing to the row that triggers it: its worker
// ended, or it returned a failure status other than a refused result type
// (which no row causes).
bool explainsFailure(const udfhost::Verdict &verdict);

}  // namespace udfrun
