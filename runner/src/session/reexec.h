// A plug-in built with a sanitizer needs the sanitizer's runtime loaded
// before anything else in the process: udfrun notices and runs itself again
// with the runtime preloaded.
#pragma once

#include <ostream>
#include <string>

namespace udfrun {

// When the plug-in needs sanitizer runtimes that this process lacks,
// re-executes udfrun (argv as given) with them in LD_PRELOAD, saying so on
// `err`, and does not return. Returns when nothing is missing, when this
// process is already such a re-execution (the plug-in then fails to load,
// with a message that names the runtime), or when exec fails (reported on
// `err`). Call it before reading standard input.
void reexecWithSanitizerRuntime(const std::string &pluginPath, char **argv, std::ostream &err);

}  // namespace udfrun
