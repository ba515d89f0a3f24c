// How every command tells what went wrong with its input, and the status
// it ends with: the same words wherever the input was opened or read.
#pragma once

#include <ostream>
#include <string>

#include "input/input_error.h"
#include "input/source.h"

namespace udfrun {

// The input's name in messages: the path, or "<stdin>" for "-".
std::string inputDisplayName(const std::string &path);

// "udfrun: error: file:line:column: ..." with the caret, or "udfrun:
// error: file: ..." for an input that cannot be opened or read. Both return
// kExitBadInput, but for a stop signal that came while the input was waited
// for: "udfrun: file: stopped by signal N ...", 128 + N.
int reportInputFailure(std::ostream &err, const std::string &inputName, const InputError &error);
int reportInputFailure(std::ostream &err, const std::string &inputName, const SourceError &error);

}  // namespace udfrun
