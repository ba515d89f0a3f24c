// Runs a program with some standard input and collects what it printed.
#pragma once

#include <string>
#include <vector>

struct ProcessResult {
  int exitCode = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
};

ProcessResult runProcess(const std::vector<std::string> &argv, const std::string &input);

// The udfrun built with the tests, run with `args`, reading `input`: udfrun()
// of udfrun_process.h, by a name that runner/'s namespace udfrun leaves
// usable.
ProcessResult udfrunBinary(std::vector<std::string> args, const std::string &input = "");

// A file's bytes ("" when it cannot be read).
std::string slurp(const std::string &path);
