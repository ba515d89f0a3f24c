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

// What the replays showed.
struct ReplayOutcome {
  bool replayed = false;        // the fuzz executable ran the finding's input
  bool aloneFails = false;      // and it failed again alone there
  std::optional<int> status;    // the calls before it show it: the status of the printed reproducer
};

// First the fuzz executable's own replay (--replay=FILE) of the finding's
// input alone, then, with a history that ends in it, of the last 2, 4, ...
// inputs up to all, each a fresh process run as printed. No more when the
// input alone fails again (a fault only this build's sanitizers see) or no
// replay fails (said on `out`). Else the shortest such replay is written to
// <finding>.calls and its command printed, then udfrun's: the rows of as
// many calls, then twice as many (while they stay few enough for a quick
// run), as a CSV run with --serial in blocks of the finding's rows, the
// last block the finding's own, and in blocks of one row. The first udfrun
// command that fails as printed, with the status udfrun gives the finding,
// is the reproducer; when none does, udfrun cannot make the calls as the
// engine made them, and the replay is.
ReplayOutcome explainByReplay(const Setup &setup, const std::string &input, const History &history,
                              std::ostream &out);

}  // namespace udffuzz
