// What udfrun chooses by whether its output and standard error are a
// terminal: the table or CSV, and the progress line, each with the option
// that overrides it. A terminal here is a pseudo-terminal in raw mode, so
// that the bytes read are the bytes written.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "udfrun_process.h"

namespace {

struct Outcome {
  int status = -1;
  std::string out, err;
};

// One end a child writes to: a raw pseudo-terminal or a pipe.
struct Channel {
  int parent = -1, child = -1;
  explicit Channel(bool terminal) {
    if (terminal) {
      termios raw{};
      cfmakeraw(&raw);
      if (openpty(&parent, &child, nullptr, &raw, nullptr) != 0) parent = child = -1;
    } else {
      int fds[2];
      if (pipe(fds) == 0) {
        parent = fds[0];
        child = fds[1];
      }
    }
  }
};

// udfrun on `args` with its input "a:int\n1\n", a pause longer than a second
// (a run the progress line is shown for), then "2\n".
Outcome runSlowly(std::vector<std::string> args, bool outTerminal, bool errTerminal) {
  Channel out(outTerminal), err(errTerminal);
  int input[2];
  if (out.parent < 0 || err.parent < 0 || pipe(input) != 0) return {};
  args.insert(args.begin(), {UDFRUN_PATH, UDF1_DUP_PATH, "-"});
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    dup2(input[0], 0);
    dup2(out.child, 1);
    dup2(err.child, 2);
    close_range(3, ~0U, 0);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(input[0]);
  close(out.child);
  close(err.child);
  signal(SIGPIPE, SIG_IGN);
  const char first[] = "a:int\n1\n", second[] = "2\n";
  (void)!write(input[1], first, sizeof first - 1);
  usleep(1500000);
  (void)!write(input[1], second, sizeof second - 1);
  close(input[1]);

  // Both read until their writer is gone: a pipe ends, a terminal's master
  // reads EIO.
  Outcome o;
  pollfd fds[2] = {{out.parent, POLLIN, 0}, {err.parent, POLLIN, 0}};
  std::string *texts[2] = {&o.out, &o.err};
  for (int open = 2; open > 0;) {
    if (poll(fds, 2, 30000) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[4096];
      ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        texts[i]->append(chunk, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd &f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return o;
}

struct Case {
  const char *name;
  std::vector<std::string> args;
  bool outTerminal, errTerminal;
  bool table, progress;  // what is expected
};

const Case kCases[] = {
    {"on_a_terminal_a_table_and_a_progress_line", {"-q"}, true, true, true, true},
    {"no_progress_on_a_terminal", {"-q", "--no-progress"}, true, true, true, false},
    {"format_csv_on_a_terminal", {"-q", "--format", "csv"}, true, false, false, false},
    {"off_a_terminal_csv_and_no_progress_line", {"-q"}, false, false, false, false},
    {"progress_off_a_terminal", {"-q", "--progress"}, false, false, false, true},
};

class OnATerminal : public ::testing::TestWithParam<Case> {};

TEST_P(OnATerminal, ChoosesTheTableAndTheProgressLine) {
  const Case &c = GetParam();
  Outcome o = runSlowly(c.args, c.outTerminal, c.errTerminal);
  EXPECT_EQ(o.status, 0) << o.err;
  std::string csv = "a:int,udf1_dup:int\n1,2\n2,2\n";
  std::string table = udfrun({UDF1_DUP_PATH, "-", "-q", "--format", "table"}, "a:int\n1\n2\n").out;
  ASSERT_NE(table, csv);
  EXPECT_EQ(o.out, c.table ? table : csv);
  if (c.progress) {
    // Redrawn in place, and cleared at the end.
    EXPECT_EQ(o.err.rfind("\r\033[Kudfrun: ", 0), 0u) << o.err;
    EXPECT_TRUE(o.err.ends_with("\r\033[K")) << o.err;
  } else {
    EXPECT_EQ(o.err, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Udfrun, OnATerminal, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

}  // namespace
