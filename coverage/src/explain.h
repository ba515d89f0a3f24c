// After the engine kept an input that fails: the failing block narrowed, as
// udfrun fuzz narrows it, on the plug-in vesk_add_udf built (in udfrun's
// worker processes, judged by udfrun's rules), written as a CSV file udfrun
// reads, and the udfrun command that runs it again, which is then run as
// printed to tell whether it reproduces.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>

#include "setup.h"
#include "state_replay.h"

namespace udffuzz {

// Prints what was found and how to see it again on `out`. Returns the
// status of the reproducing command (non-zero when it fails as it should),
// or -1 when there is nothing to run.
// A block that does not fail again alone is replayed with the calls of
// `history` before it (state_replay.h).
int explainFinding(const Setup &setup, std::span<const uint8_t> input, const std::string &inputPath,
                   const History &history, std::ostream &out);

}  // namespace udffuzz
