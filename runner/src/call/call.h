// The fourth and fifth stages: one block handed to the function on a result
// column of its own, through the session's caller stack, and the call judged
// (udfhost/verdict.h). Every command calls and judges a block here.
#pragma once

#include <chrono>
#include <string>

#include "call/call_watchdog.h"
#include "input/parse.h"
#include "udfhost/caller.h"
#include "udfhost/column.h"
#include "udfhost/exit_status.h"
#include "udfhost/judged_call.h"
#include "udfhost/verdict.h"
#include "values/types.h"

namespace udfrun {

// udfrun's exit statuses are the host's (udfhost/exit_status.h).
using udfhost::ExitStatus;
using enum udfhost::ExitStatus;

// A block's call: its result column and verdict (udfhost/judged_call.h).
using CallRecord = udfhost::JudgedCall;

// Calls the function on the block and judges the call with `rules`; the
// call's whole time as this side waits for it (without the judging) goes to
// `roundTrip` when given. Safe on several threads at once. Throws
// std::bad_alloc.
CallRecord callBlock(udfhost::Caller &caller, InputBlock &input, const TypeSpec &resultType,
                     const udfhost::JudgeRules &rules, std::chrono::steady_clock::duration *roundTrip = nullptr);

// The block's place, for a watchdog of calls inside udfrun.
CallPlace callPlace(const InputBlock &input, const char *purpose = nullptr);

// "block 3 (lines 9-12)": where a block's rows came from.
std::string blockPlace(const InputBlock &input);

// "block 1, row 2, line 3", or the block's place for the column as a whole.
std::string rowPlace(const InputBlock &input, int32_t row);

}  // namespace udfrun
