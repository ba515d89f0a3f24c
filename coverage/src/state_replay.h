// A finding whose block does not fail alone: the calls the engine made
// before it since the set-up hook (call_history.h), replayed in order to
// tell whether the function's state is part of the fault, and if so the
// reproducer that replays them.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "setup.h"

namespace udffuzz {

struct History {
  std::vector<std::string> inputs;  // oldest first; the last is the finding's
  int64_t dropped = 0;              // older ones not kept
};

// First the fuzz executable's own replay (--replay=FILE of the last k
// inputs, k = 1, 2, 4, ... up to all, each a fresh process run as printed):
// nothing when the finding's input alone fails again there (a fault only
// this build's sanitizers see) or no replay fails (said on `out`). Else the
// shortest such replay is written to <finding>.calls and its command
// printed, then udfrun's: the rows of as many calls, then twice as many
// (while they stay few enough for a quick run), as a CSV run with --serial
// in blocks of the finding's rows, the last block the finding's own. The
// first udfrun command that fails as printed is the reproducer; when none
// does, udfrun cannot make the calls as the engine made them, and the
// replay is. Returns the status of the printed command that reproduces it.
std::optional<int> explainByReplay(const Setup &setup, const History &history, std::ostream &out);

}  // namespace udffuzz
