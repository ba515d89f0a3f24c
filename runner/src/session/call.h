// The fourth stage: one block handed to the function, on a result column of
// its own. The function is reached only through a udfhost::Caller, so that it
// may run in this process or in another.
#pragma once

#include <string>

#include "input/parse.h"
#include "udfhost/caller.h"
#include "udfhost/checker.h"
#include "udfhost/column.h"
#include "values/types.h"

namespace udfrun {

struct CallRecord {
  udfhost::Column result;
  udfhost::ResultBefore before;  // the result column as the call found it
  udfhost::CallOutcome outcome;

  explicit CallRecord(const TypeSpec &type) : result(type.code, type.bytes) {}
};

// Calls the function on the block. Safe on several threads at once.
CallRecord callBlock(udfhost::Caller &caller, InputBlock &input, const TypeSpec &resultType);

// "block 3 (lines 9-12)": where a block's rows came from.
std::string blockPlace(const InputBlock &input);

// Why a call that did not succeed failed, as a sentence without the place:
// "udf1_dup returned TSDB_CODE_UDF_INVALID_VALUE (0x80002902)", "the worker running udf1_dup died of
// signal 11 (Segmentation fault)".
std::string describeFailure(const udfhost::CallOutcome &outcome, const std::string &functionName);

}  // namespace udfrun
