// udfrun's commands called in the test process through their (options, out,
// err) interface, as main() calls them: standard input a file holding the
// input, exceptions reported as statuses in the one place that does it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "commands/setup.h"

struct CommandRun {
  int status = -1;
  std::string out, err;
};

// Runs `command(out, err)`, which returns an exit status, with `input` as
// standard input ("-").
template <class Command>
CommandRun runInProcess(const std::string &input, Command &&command) {
  std::string path = std::string(P_tmpdir) + "/udfrun-in-process-" + std::to_string(getpid());
  std::ofstream(path, std::ios::binary) << input;
  int saved = dup(0);
  int in = open(path.c_str(), O_RDONLY);
  dup2(in, 0);
  close(in);
  std::remove(path.c_str());
  std::ostringstream out, err;
  CommandRun r;
  r.status = udfrun::withExceptionsReported(err, [&] { return command(out, err); });
  dup2(saved, 0);
  close(saved);
  r.out = out.str();
  r.err = err.str();
  return r;
}
