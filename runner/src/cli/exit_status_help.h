// The EXIT STATUS part of each command's help, made from the table of exit
// statuses (udfhost/exit_status.h), as the docs' table is.
#pragma once

#include <initializer_list>
#include <span>
#include <string>

namespace udfrun {

// A status a command exits with; `meaning` says what it means for that
// command when it says more than the table's words (null: the table's).
struct StatusLine {
  int status;
  const char *meaning = nullptr;
};

// "EXIT STATUS\n  0  success\n  1  ..." in the order of the statuses,
// long meanings wrapped.
std::string exitStatusHelp(std::span<const StatusLine> lines);
std::string exitStatusHelp(std::initializer_list<StatusLine> lines);

// Every status, with the table's meanings.
std::string exitStatusHelp();

}  // namespace udfrun
