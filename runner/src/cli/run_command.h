// udfrun's default command, `udfrun PLUGIN [INPUT]`: its command line,
// then the run (commands/run.h).
#pragma once

#include <string>

namespace udfrun {

// Parses argv (udfrun's own) and runs; `otherCommands` lists the other
// commands in the help. Returns the exit status.
int runCommand(int argc, char **argv, const std::string &otherCommands);

}  // namespace udfrun
