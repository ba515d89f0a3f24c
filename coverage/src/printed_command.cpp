#include "printed_command.h"

#include <fmt/format.h>
#include <sys/wait.h>

#include <cstdio>
#include <string_view>

namespace udffuzz {

int runAsPrinted(const std::string &command, std::string &said) {
  // In braces, so that the shell's own word on a command a signal ended
  // ("Aborted") is among what it said.
  std::string withErrors = "{ " + command + "\n} 2>&1 >/dev/null";
  FILE *pipe = ::popen(withErrors.c_str(), "r");
  if (pipe == nullptr) return -1;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) said.append(chunk, n);
  int status = ::pclose(pipe);
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

void sayHowItRan(int status, const std::string &said, std::ostream &out) {
  if (status > 0) {
    out << fmt::format("udfrun: coverage: the command fails as printed (exit status {}):\n", status);
    size_t at = 0;
    while (at < said.size()) {
      size_t end = said.find('\n', at);
      if (end == std::string::npos) end = said.size();
      out << "  " << std::string_view(said).substr(at, end - at) << '\n';
      at = end + 1;
    }
  } else {
    out << fmt::format("udfrun: coverage: the command {} as printed\n",
                       status == 0 ? "does not fail" : "did not run");
  }
}

int runAndSay(const std::string &command, std::ostream &out) {
  std::string said;
  int status = runAsPrinted(command, said);
  sayHowItRan(status, said, out);
  return status;
}

}  // namespace udffuzz
