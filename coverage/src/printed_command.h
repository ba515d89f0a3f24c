// A command the driver prints for the user, run as printed (through sh -c)
// to tell whether it shows the finding again.
#pragma once

#include <ostream>
#include <string>

namespace udffuzz {

// Its exit status (-1 when it did not run) and what it said on standard
// error.
int runAsPrinted(const std::string &command, std::string &said);

// Says how it ended: "the command fails as printed (exit status N):" and
// what it said, or that it does not fail.
void sayHowItRan(int status, const std::string &said, std::ostream &out);

// Both: runs it and says so; returns its status.
int runAndSay(const std::string &command, std::ostream &out);

}  // namespace udffuzz
