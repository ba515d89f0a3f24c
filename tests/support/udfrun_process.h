// The udfrun built with the tests, run as a process. (Its own header: a test
// that includes runner/'s headers has a namespace of that name.)
#pragma once

#include <string>
#include <vector>

#include "subprocess.h"

// udfrun with `args`, reading `input`.
ProcessResult udfrun(std::vector<std::string> args, const std::string &input = "");
