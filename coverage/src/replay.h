// The driver's --replay=FILE: the calls of a file the driver wrote for a
// finding that fails only after the calls before it, made again in order,
// once each, in this process, as the engine made them (the same build, the
// same set-up hook before the first). A finding ends the process as it
// ends the engine's; else it says so and exits 0.
#pragma once

#include "in_process.h"

namespace udffuzz {

[[noreturn]] void replayCalls(InProcessTarget &target, const std::string &path);

}  // namespace udffuzz
