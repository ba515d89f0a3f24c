// The one failure printer of a call on a block of input: what udfrun says
// about a verdict and the status it comes to. run's pipeline reports each
// block through it.
#pragma once

#include <string>

#include "input/parse.h"
#include "udfhost/verdict.h"

namespace udfrun {

struct CallReport {
  std::string messages;  // lines for the error stream, each "udfrun: ..."
  int exitStatus = 0;    // udfhost::exitStatusFor(verdict)
  bool stop = false;     // nothing of the result can be shown: the run ends here
};

// A call that ended its worker or returned a failure status: "udfrun: error:
// PLACE: WHY; its results are not shown". A call that returned success: each
// violation as "udfrun: check: PLACE: WHAT", and for a malformed result an
// error that ends the run.
CallReport reportCall(const InputBlock &input, const udfhost::Verdict &verdict, const std::string &functionName);

}  // namespace udfrun
