// udfrun's `test`, `fuzz`, `diff` and `bench` subcommands: their command lines, parsed with
// the same conventions as udfrun's own.
#pragma once

namespace udfrun {

// argv is udfrun's own, argv[1] the subcommand's name. Return the exit status.
int testCommand(int argc, char **argv);
int fuzzCommand(int argc, char **argv);
int diffCommand(int argc, char **argv);
int benchCommand(int argc, char **argv);

}  // namespace udfrun
