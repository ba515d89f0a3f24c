// Every command udfrun prints to run a reproducer again is run as printed,
// through sh -c, and must fail the same way: the reproducer holds the rows
// that fail and the command every option that shaped the failing call.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hang_limit.h"
#include "udfrun_process.h"

namespace {

// `udfrun` in a printed command is found on PATH, as a user's shell finds it.
class Reproducer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char *path = std::getenv("PATH");
    setenv("PATH", (std::string(UDFRUN_DIR) + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
  }

  void SetUp() override {
    // A directory whose name a shell would split and unquote.
    dir_ = std::filesystem::temp_directory_path() /
           ("udfrun repro 'q' " + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string saved() const { return (dir_ / "failing rows.csv").string(); }

  std::filesystem::path dir_;
};

// The command after `marker`, to the end of its line.
std::string printedCommand(const std::string &text, const std::string &marker) {
  size_t at = text.find(marker);
  if (at == std::string::npos) return "";
  at += marker.size();
  return text.substr(at, text.find('\n', at) - at);
}

ProcessResult shell(const std::string &command) { return runProcess({"/bin/sh", "-c", command}, ""); }

std::string rows(int count, int value = 1) {
  std::string text = "x:int\n";
  for (int i = 0; i < count; ++i) text += std::to_string(value) + "\n";
  return text;
}

struct RunCase {
  const char *name;
  std::string plugin;
  std::vector<std::string> options;
  std::string input;
  int exitCode;
  std::string failure;        // in the first run's messages and the rerun's
  std::string inCommand = "";  // and in the printed command
};

// Calls that end their worker: run narrows the block to its failing row and
// prints the command that runs it again.
TEST_F(Reproducer, RunCommandsFailAgainAsPrinted) {
  std::string thirteen = "x:int\n1\n2\n13\n4\n";
  const RunCase cases[] = {
      {"crash", UDF_CRASH_PATH, {}, thirteen, 6, "died of signal 11"},
      {"abort", UDF_ABORT_PATH, {}, thirteen, 6, "died of signal 6"},
      {"exit", UDF_EXIT_PATH, {}, thirteen, 6, "exited with status 0"},
      {"hang", UDF_HANG_PATH, {"--timeout", kHangLimit}, thirteen, 6, "did not return within its time limit",
       "--timeout " + kHangLimit + " "},
      {"throw", UDF_THROW_PATH, {}, thirteen, 6, "an exception escaped the function: thirteen"},
      {"bogus pointer", UDF_BOGUS_POINTER_PATH, {}, thirteen, 6, "its result could not be read"},
      // A realloc() call the function does not reach: the option only rides along.
      {"fail-realloc", UDF_CRASH_PATH, {"--fail-realloc", "1000"}, thirteen, 6, "died of signal 11",
       "--fail-realloc 1000 "},
      // Rows 1-4096 are fine alone, so the reproducer holds 4097 rows, which
      // only --block-rows keeps in one call.
      {"above 4096 rows", UDF_PAST_DEFAULT_BLOCK_PATH, {"--check", "-b", "5000"}, rows(5000), 6,
       "died of signal 11", "--block-rows 4097 "},
      {"strict check", UDF_CRASH_PATH, {"--check", "--strict-nulls", "-b", "3"}, thirteen, 6, "died of signal 11",
       "--check --strict-nulls --function udf_crash --result-type int --block-rows 1 "},
  };
  for (const RunCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {c.plugin, "-", "-q", "--save-failing", saved()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ProcessResult first = udfrun(args, c.input);
    EXPECT_EQ(first.exitCode, c.exitCode) << first.err;
    EXPECT_NE(first.err.find(c.failure), std::string::npos) << first.err;
    std::string command = printedCommand(first.err, "; to run again: ");
    ASSERT_NE(command, "") << first.err;
    EXPECT_NE(command.find(c.inCommand), std::string::npos) << command;
    ProcessResult again = shell(command);
    EXPECT_EQ(again.exitCode, c.exitCode) << command << "\n" << again.err;
    EXPECT_NE(again.err.find(c.failure), std::string::npos) << command << "\n" << again.err;
  }
}

// A path and a name with spaces and quotes survive the shell.
TEST_F(Reproducer, CommandIsQuotedForAPosixShell) {
  std::filesystem::path plugin = dir_ / "libudf_crash.so";
  std::filesystem::copy_file(UDF_CRASH_PATH, plugin);
  ProcessResult first = udfrun({plugin.string(), "-", "-q", "--save-failing", saved()}, "x:int\n13\n");
  EXPECT_EQ(first.exitCode, 6) << first.err;
  std::string command = printedCommand(first.err, "; to run again: ");
  EXPECT_NE(command.find("'" + plugin.string().substr(0, plugin.string().find('\'')) + "'\\''q'\\'"),
            std::string::npos)
      << command;
  ProcessResult again = shell(command);
  EXPECT_EQ(again.exitCode, 6) << command << "\n" << again.err;
  EXPECT_NE(again.err.find("died of signal 11"), std::string::npos) << again.err;
}

struct FuzzCase {
  const char *name;
  std::string plugin;
  std::vector<std::string> options;
  std::string finding;  // in the fuzz run's report
  int exitCode;         // of the rerun
  std::string failure;  // in the rerun's messages
  std::string inCommand = "";
};

// Each planted fault the fuzzer finds, its reproducer run again as printed.
TEST_F(Reproducer, FuzzCommandsFailAgainAsPrinted) {
  std::vector<FuzzCase> cases = {
      {"ignores growth", UDF_IGNORES_GROWTH_PATH, {}, "is outside 0..rowsAlloc", 1, "is outside 0..rowsAlloc",
       "--fail-realloc "},
      {"writes past", UDF_WRITES_PAST_PATH, {}, "wrote past the end of the result's data buffer", 1,
       "wrote past the end of the result's data buffer"},
      {"reads past args", UDF_READS_PAST_ARGS_PATH, {}, "died of signal 11", 6, "died of signal 11"},
      // The rerun names what the refusal left malformed, as the finding did.
      {"inconsistent after failure", UDF_INCONSISTENT_AFTER_FAILURE_PATH, {}, "and left the result malformed", 1,
       "returned TSDB_CODE_OUT_OF_MEMORY (0x80000102) and left the result malformed: "},
      {"overcounts", UDF_OVERCOUNTS_PATH, {}, "is outside 0..rowsAlloc", 1, "is outside 0..rowsAlloc"},
      {"overcounts varchar(7)", UDF_OVERCOUNTS_PATH, {"-r", "varchar(7)"}, "is outside 0..rowsAlloc", 1,
       "is outside 0..rowsAlloc", "--result-type 'varchar(7)' "},
      {"meta change", UDF_META_CHANGE_PATH, {}, "the result's colMeta", 5, "the result's colMeta"},
      {"tampers", UDF_TAMPERS_PATH, {}, "the call changed", 5, "the call changed"},
      {"bogus pointer", UDF_BOGUS_POINTER_PATH, {}, "could not be read", 6, "could not be read"},
      {"ignores nulls", UDF_IGNORES_NULLS_PATH, {"--strict-nulls"}, "is null but the result is not", 5,
       "is null but the result is not", "--strict-nulls "},
      // Breaks at rows 9, 18, ...: only a prefix of the block fails.
      {"nulls late", UDF_NULLS_LATE_PATH, {"--strict-nulls"}, "with the rows before it", 5,
       "is null but the result is not", "--strict-nulls "},
      {"above 4096 rows", UDF_PAST_DEFAULT_BLOCK_PATH, {"--max-rows", "5000"}, "died of signal 11", 6,
       "died of signal 11", "--block-rows 4097 "},
      {"own timeout", UDF_PAST_DEFAULT_BLOCK_PATH, {"--max-rows", "5000", "--timeout", "30"}, "died of signal 11", 6,
       "died of signal 11", "--timeout 30 "},
  };
#ifndef HEAP_NOT_COUNTED
  cases.push_back({"leaks", UDF_LEAKS_PATH, {}, "(a leak)", 5, "(a leak)"});
#endif
  for (const FuzzCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"fuzz", c.plugin, "--args", "int", "--time", "20", "--seed", "7",
                                     "--save-failing", saved()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ProcessResult found = udfrun(args);
    EXPECT_EQ(found.exitCode, 7) << found.out << found.err;
    EXPECT_NE(found.out.find(c.finding), std::string::npos) << found.out;
    std::string command = printedCommand(found.out, "udfrun fuzz: to reproduce: ");
    ASSERT_NE(command, "") << found.out;
    EXPECT_NE(command.find(c.inCommand), std::string::npos) << command;
    ProcessResult again = shell(command);
    EXPECT_EQ(again.exitCode, c.exitCode) << command << "\n" << again.err;
    EXPECT_NE(again.err.find(c.failure), std::string::npos) << command << "\n" << again.err;
  }
}

// udf_crashes_late aborts in its fifth call with rows in a process: no block
// fails alone, so each reproducer replays the calls before it in order, and
// fails again as printed.
TEST_F(Reproducer, ACallOrderFaultReplaysTheCallsBeforeIt) {
  std::string input = (dir_ / "twelve rows.csv").string();
  std::ofstream(input) << rows(12);
  struct Case {
    const char *name;
    std::vector<std::string> options;
  };
  const Case runs[] = {{"serial", {"--serial"}}, {"serial check", {"--serial", "--check"}}};
  for (const Case &c : runs) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {UDF_CRASHES_LATE_PATH, input, "-q", "-b", "2", "--save-failing", saved()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ProcessResult first = udfrun(args);
    EXPECT_EQ(first.exitCode, 6) << first.err;
    EXPECT_NE(first.err.find("block 5 (lines 10-11)"), std::string::npos) << first.err;
    EXPECT_NE(first.err.find("if the function keeps state between calls, the 4 blocks before it"), std::string::npos)
        << first.err;
    EXPECT_NE(first.err.find("wrote 10 rows to "), std::string::npos) << first.err;  // blocks 1 to 5
    std::string command = printedCommand(first.err, "; to run again: ");
    ASSERT_NE(command, "") << first.err;
    EXPECT_NE(command.find("udfrun --serial "), std::string::npos) << command;
    EXPECT_NE(command.find(" --block-rows 2 "), std::string::npos) << command;
    ProcessResult again = shell(command);
    EXPECT_EQ(again.exitCode, 6) << command << "\n" << again.err;
    EXPECT_NE(again.err.find("block 5 (lines 10-11)"), std::string::npos) << command << "\n" << again.err;
    EXPECT_NE(again.err.find("died of signal 6"), std::string::npos) << again.err;
  }
  // From standard input nothing can be read again: the message says so.
  ProcessResult piped = udfrun({UDF_CRASHES_LATE_PATH, "-", "-q", "-b", "2", "--serial", "--save-failing", saved()},
                               rows(12));
  EXPECT_EQ(piped.exitCode, 6) << piped.err;
  EXPECT_NE(piped.err.find("save it to a file and run that with --serial"), std::string::npos) << piped.err;

  // fuzz: the same seed replays every call before the finding's.
  ProcessResult found = udfrun({"fuzz", UDF_CRASHES_LATE_PATH, "--args", "int", "--seed", "7", "--save-failing",
                                saved()});
  EXPECT_EQ(found.exitCode, 7) << found.out << found.err;
  EXPECT_NE(found.out.find("died of signal 6"), std::string::npos) << found.out;
  EXPECT_NE(found.out.find("the function keeps state between calls"), std::string::npos) << found.out;
  std::string command = printedCommand(found.out, "udfrun fuzz: to reproduce: ");
  EXPECT_NE(command.find("udfrun fuzz --serial --seed 7 --runs "), std::string::npos) << found.out;
  ProcessResult again = shell(command);
  EXPECT_EQ(again.exitCode, 7) << command << "\n" << again.out << again.err;
  EXPECT_EQ(again.out.substr(0, again.out.find('\n')), found.out.substr(0, found.out.find('\n'))) << again.out;
}

}  // namespace
