// udfrun test and udfrun fuzz, and what isolation makes of plug-ins that
// crash, exit, hang, tamper or plant faults. The commands run in this
// process where the plug-in runs in a worker of its own, so a crash or hang
// of it cannot end the test; spawned where the binary is what is proved (its
// command lines, the commands it prints, the fuzzer) and where --no-isolate
// calls the plug-in inside udfrun.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "call/rerun.h"
#include "commands_in_process.h"
#include "hang_limit.h"
#include "subprocess.h"
#include "udfhost/exit_status.h"

namespace {

// The commands udfrun prints start with the udfrun built with the tests, as
// when it runs them itself.
[[maybe_unused]] const bool kPrintsUdfrun = (udfrun::rememberStartedAs(UDFRUN_PATH), true);

std::string scratchPath(const std::string &tag) {
  return std::string(P_tmpdir) + "/udfrun-isolation-" + tag + "-" + std::to_string(getpid()) + ".csv";
}

const std::string kCases = CASES_DIR;

// A printed command starts with the udfrun the test started, by its path.
const std::string kStartedAs = std::string("to reproduce: ") + UDFRUN_PATH + " ";

// The command after "to reproduce: UDFRUN " in `out`, as the words a shell
// makes of it (its paths hold no spaces), for udfrunBinary(). Empty when missing.
std::vector<std::string> printedCommand(const std::string &out) {
  size_t start = out.find(kStartedAs);
  if (start == std::string::npos) return {};
  std::string command = out.substr(start + kStartedAs.size());
  command = command.substr(0, command.find('\n'));
  std::vector<std::string> words;
  for (size_t at = 0; at < command.size();) {
    size_t space = command.find(' ', at);
    if (space == std::string::npos) space = command.size();
    words.push_back(command.substr(at, space - at));
    at = space + 1;
  }
  return words;
}

// The words joined again, for a failure's message.
std::string joined(const std::vector<std::string> &words) {
  std::string text;
  for (const std::string &w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

TEST(UdfrunTest, PassingCaseFileExitsZero) {
  CommandRun r = testWith(UDF1_DUP_PATH, kCases + "/udf1_dup.cases");
  EXPECT_EQ(r.status, udfhost::kExitOk) << r.out << r.err;
  EXPECT_EQ(r.out, "udfrun test: " + kCases + "/udf1_dup.cases: 36 cases, 0 failed\n");
}

TEST(UdfrunTest, MismatchNamesLineArgumentsExpectedAndGot) {
  CommandRun r = testWith(UDF1_DUP_PATH, kCases + "/mismatch.cases");
  EXPECT_EQ(r.status, udfhost::kExitTestFailed) << r.err;
  const std::string file = kCases + "/mismatch.cases";
  EXPECT_EQ(r.out, file + ":3: udf1_dup(1, a): expected 3, got 2\n" +
                       file + ":4: udf1_dup(NULL, b): expected 2, got NULL\n" +
                       file + ":5: udf1_dup(5, \"c,d\"): expected NULL, got 2\n" +
                       file + ":6: udf1_dup(7, e): expected error TSDB_CODE_UDF_INVALID_VALUE, got success with 2\n"
                       "udfrun test: " + file + ": 4 cases, 4 failed\n");
}

TEST(UdfrunTest, VerboseListsEveryPassingCaseAndMismatchesShowOneForm) {
  std::string path = scratchPath("verbose-cases");
  std::ofstream(path) << "args x:int, s:varchar(8)\n1, a => 2\n1, b => 007\n"
                         "result bigint\n1, c => error TSDB_CODE_UDF_INVALID_OUTPUT_TYPE\n1, d => error\n";
  udfrun::TestOptions verbose = caseFileTest(UDF1_DUP_PATH, path);
  verbose.verbose = true;
  CommandRun r = testWith(verbose);
  EXPECT_EQ(r.status, udfhost::kExitTestFailed) << r.err;
  EXPECT_EQ(r.out, path + ":2: ok udf1_dup(1, a) = 2\n" +
                       path + ":3: udf1_dup(1, b): expected 7, got 2\n" +  // as the result type reads 007
                       path + ":5: ok udf1_dup(1, c) = error TSDB_CODE_UDF_INVALID_OUTPUT_TYPE\n" +
                       path + ":6: ok udf1_dup(1, d) = error TSDB_CODE_UDF_INVALID_OUTPUT_TYPE (0x80002901)\n"
                       "udfrun test: " + path + ": 4 cases, 1 failed\n");
  std::remove(path.c_str());
}

TEST(UdfrunTest, MalformedCaseFileIsBadInputWithItsPlace) {
  std::string path = scratchPath("bad-cases");
  std::ofstream(path) << "args x:int\n1 => 2\n1, 2 => 2\n";
  CommandRun r = testWith(UDF1_DUP_PATH, path);
  EXPECT_EQ(r.status, udfhost::kExitBadInput);
  EXPECT_EQ(r.err, "udfrun: error: " + path + ":3:1: expected 1 arguments, found 2\n  1, 2 => 2\n  ^\n");
  std::remove(path.c_str());
}

TEST(UdfrunTest, NullInNullOutHoldsOnlyForStrictFunctions) {
  // udf_ignores_nulls answers 2 for a null argument: right for a
  // coalesce-like function, wrong for one declared strict.
  std::string path = scratchPath("strict");
  std::ofstream(path) << "args x:int\n1 => 2\nNULL => 2\n";
  CommandRun lax = testWith(UDF_IGNORES_NULLS_PATH, path);
  EXPECT_EQ(lax.status, udfhost::kExitOk) << lax.out;
  udfrun::TestOptions strictNulls = caseFileTest(UDF_IGNORES_NULLS_PATH, path);
  strictNulls.strictNulls = true;
  CommandRun strict = testWith(strictNulls);
  EXPECT_EQ(strict.status, udfhost::kExitTestFailed);
  EXPECT_NE(strict.out.find(path + ":3: udf_ignores_nulls(NULL): argument 1 is null but the result is not\n"),
            std::string::npos)
      << strict.out;
  std::remove(path.c_str());
}

// What a misbehaving plug-in does, as udfrun reports it.
struct Misbehaviour {
  const char *path;
  const char *name;
  std::string what;  // in the report of the call
  bool narrowed;     // fails only from the row of 13 on
};

// A row's plug-in as its test's name.
std::string pluginName(const ::testing::TestParamInfo<Misbehaviour> &info) { return info.param.name; }

// Each misbehaving plug-in on the same four cases: the call of lines 3-6 is
// reported with what happened, then narrowed to the case of 13 (line 5).
const Misbehaviour kMisbehaviours[] = {
    {UDF_CRASH_PATH, "udf_crash", "the worker running udf_crash died of signal 11 (Segmentation fault)", true},
    {UDF_ABORT_PATH, "udf_abort", "the worker running udf_abort died of signal 6 (Aborted)", true},
    {UDF_THROW_PATH, "udf_throw",
     "the worker running udf_throw died of signal 6 (Aborted) (an exception escaped the function: thirteen)", true},
    {UDF_EXIT_PATH, "udf_exit", "the worker running udf_exit exited with status 0", true},
    {UDF_HANG_PATH, "udf_hang", "udf_hang did not return within its time limit " + kHangLimitText, true},
    {UDF_BOGUS_POINTER_PATH, "udf_bogus_pointer",
     "udf_bogus_pointer returned, but its result could not be read (the result column's data points to memory "
     "that cannot be read)",
     false},
    {UDF_TAMPERS_PATH, "udf_tampers", "udf_tampers on the call of lines 3-6: the call changed the block's "
     "numOfRows from 4 to 0", false},
    {UDF_META_CHANGE_PATH, "udf_meta_change",
     "the call changed the result's colMeta from type 4, bytes 4, precision 0, scale 0 to type 6", false},
};

class EachMisbehaviour : public ::testing::TestWithParam<Misbehaviour> {};

TEST_P(EachMisbehaviour, IsReportedWithItsCallNeverCrashingUdfrun) {
  const Misbehaviour &m = GetParam();
  const std::string file = kCases + "/thirteen.cases";
  udfrun::TestOptions options = caseFileTest(m.path, file);
  options.timeout = std::chrono::seconds(kHangLimitSeconds);
  CommandRun r = testWith(options);
  EXPECT_EQ(r.status, udfhost::kExitTestFailed) << r.err;
  EXPECT_NE(r.out.find(file + ":3: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(m.what), std::string::npos) << r.out;
  if (m.narrowed) {
    EXPECT_NE(r.out.find(file + ":5: first triggered here: " + m.name + "(13)\n"), std::string::npos) << r.out;
  }
  EXPECT_NE(r.out.find(": 4 cases, 4 failed\n"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(UdfrunIsolation, EachMisbehaviour, ::testing::ValuesIn(kMisbehaviours), pluginName);

TEST(UdfrunIsolation, RunReportsACrashWithItsBlockAndFirstRowAfterEarlierResults) {
  std::string saved = scratchPath("saved");
  udfrun::RunOptions options = quietRun(UDF_CRASH_PATH);
  options.blockRows = 2;
  options.saveFailing = saved;
  CommandRun r = runWith(options, "x:int\n1\n2\n3\n13\n14\n");
  EXPECT_EQ(r.status, udfhost::kExitCrashed);
  EXPECT_EQ(r.out, "x:int,udf_crash:int\n1,2\n2,2\n");  // block 1 was written before block 2 crashed
  EXPECT_EQ(r.err,
            "udfrun: error: block 2 (lines 4-5): the worker running udf_crash died of signal 11 (Segmentation fault); "
            "its results are not shown\n"
            "udfrun: isolation: first triggered by line 5 (row 2 of the block): udf_crash(13)\n"
            "udfrun: isolation: wrote 1 row to " + saved + "; to run again: " UDFRUN_PATH " --function udf_crash --result-type "
            "int --block-rows 1 " + UDF_CRASH_PATH + " " + saved + "\n");
  EXPECT_EQ(slurp(saved), "x:int\n\"13\"\n");
  // The saved row is input that fails the same way, given to the binary.
  EXPECT_EQ(udfrunBinary({UDF_CRASH_PATH, saved, "-q"}).exitCode, 6);
  std::remove(saved.c_str());
}

// A trial of the narrowing whose fresh worker is still starting when its
// time runs out says nothing of its rows: it is tried again. Here every other
// start-up after the crash outlives the limit; counted as the crash, they
// would name row 3 (after the rows before it).
TEST(UdfrunIsolation, ATrialWhoseWorkerStartsTooSlowlyNamesNoWrongRow) {
  std::string loads = scratchPath("loads");
  std::remove(loads.c_str());
  setenv("UDF_SLOW_START", loads.c_str(), 1);
  udfrun::RunOptions options = quietRun(UDF_CRASH_PATH);
  options.timeout = std::chrono::seconds(kHangLimitSeconds);
  CommandRun r = runWith(options, "x:int\n1\n2\n3\n13\n");
  unsetenv("UDF_SLOW_START");
  EXPECT_EQ(r.status, udfhost::kExitCrashed) << r.err;
  EXPECT_EQ(r.err,
            "udfrun: error: block 1 (lines 2-5): the worker running udf_crash died of signal 11 (Segmentation fault); "
            "its results are not shown\n"
            "udfrun: isolation: first triggered by line 5 (row 4 of the block): udf_crash(13)\n");
  std::remove(loads.c_str());
}

// Every way a worker ends, in a run: its block's results are not shown and
// the run ends with the status of a crash.
const Misbehaviour kWorkerDeaths[] = {
    {UDF_ABORT_PATH, "udf_abort", "the worker running udf_abort died of signal 6 (Aborted)", true},
    {UDF_THROW_PATH, "udf_throw", "(an exception escaped the function: thirteen)", true},
    {UDF_EXIT_PATH, "udf_exit", "the worker running udf_exit exited with status 0", true},
    {UDF_HANG_PATH, "udf_hang", "udf_hang did not return within its time limit " + kHangLimitText, true},
    {UDF_BOGUS_POINTER_PATH, "udf_bogus_pointer", "udf_bogus_pointer returned, but its result could not be read",
     false},
};

class EachWorkerDeath : public ::testing::TestWithParam<Misbehaviour> {};

TEST_P(EachWorkerDeath, EndsTheRunWithItsOwnStatus) {
  const Misbehaviour &m = GetParam();
  udfrun::RunOptions options = quietRun(m.path);
  options.timeout = std::chrono::seconds(kHangLimitSeconds);
  CommandRun r = runWith(options, "x:int\n1\n13\n");
  EXPECT_EQ(r.status, udfhost::kExitCrashed) << r.err;
  EXPECT_EQ(r.out, std::string("x:int,") + m.name + ":int\n");
  EXPECT_NE(r.err.find("udfrun: error: block 1 (lines 2-3): "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(m.what), std::string::npos) << r.err;
  if (m.narrowed) {
    EXPECT_NE(r.err.find(std::string("first triggered by line 3 (row 2 of the block): ") + m.name + "(13)\n"),
              std::string::npos)
        << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(UdfrunIsolation, EachWorkerDeath, ::testing::ValuesIn(kWorkerDeaths), pluginName);

// `udfrun PLUGIN - -q --format csv` with the options of `options` that the
// tests below set, as a command line.
std::vector<std::string> commandLine(const udfrun::RunOptions &options) {
  std::vector<std::string> args = {options.pluginPath, "-", "-q", "--format", "csv"};
  if (options.check) args.push_back("--check");
  if (options.threads == 1) {
    args.push_back("--serial");
  } else if (options.threads) {
    args.insert(args.end(), {"--threads", std::to_string(options.threads)});
  }
  if (options.blockRows != udfrun::kDefaultBlockRows) args.insert(args.end(), {"-b", std::to_string(options.blockRows)});
  if (!options.isolate) args.push_back("--no-isolate");
  return args;
}

// The run of `options` (from quietRun) with the calls in workers, in this
// process; or with --no-isolate, inside udfrun, spawned: there a crash would
// end the test, and the function's state (udf_stateful's count of calls)
// would outlive the run.
CommandRun runEitherWay(const udfrun::RunOptions &options, const std::string &input) {
  if (options.isolate) return runWith(options, input);
  ProcessResult r = udfrunBinary(commandLine(options), input);
  return {r.exitCode, r.out, r.err};
}

const char *wayOf(bool isolate) { return isolate ? "in workers" : "--no-isolate"; }

TEST(UdfrunIsolation, CheckCatchesWhatACallDoesToItsArgumentsAndMeta) {
  for (bool isolate : {true, false}) {
    SCOPED_TRACE(wayOf(isolate));
    udfrun::RunOptions options = quietRun(UDF_TAMPERS_PATH);
    options.check = true;
    options.isolate = isolate;
    CommandRun tampers = runEitherWay(options, "x:int\n1\nNULL\n");
    EXPECT_EQ(tampers.status, udfhost::kExitCheckFailed);
    EXPECT_NE(tampers.err.find("udfrun: check: block 1 (lines 2-3): the call changed the block's numOfRows from 2 "
                               "to 0\n"
                               "udfrun: check: block 1 (lines 2-3): argument 1: the call changed hasNull from 1 to 0\n"
                               "udfrun: check: block 1 (lines 2-3): argument 1: the call wrote to its null bitmap "
                               "(first changed byte 0)\n"),
              std::string::npos)
        << tampers.err;
    options.pluginPath = UDF_META_CHANGE_PATH;
    CommandRun meta = runEitherWay(options, "x:int\n1\n");
    EXPECT_EQ(meta.status, udfhost::kExitCheckFailed);
    EXPECT_NE(meta.err.find("the call changed the result's colMeta from type 4, bytes 4, precision 0, scale 0 to "
                            "type 6, bytes 4, precision 0, scale 0"),
              std::string::npos)
        << meta.err;
  }
}

TEST(UdfrunIsolation, CheckUnderThreadsComparesEachBlockWithASerialCall) {
  std::string input = "x:int\n1\n2\n3\n4\n5\n6\n";
  for (bool isolate : {true, false}) {
    SCOPED_TRACE(wayOf(isolate));
    udfrun::RunOptions options = quietRun(UDF_STATEFUL_PATH);
    options.check = true;
    options.threads = 3;
    options.blockRows = 2;
    options.isolate = isolate;
    CommandRun r = runEitherWay(options, input);
    EXPECT_EQ(r.status, udfhost::kExitCheckFailed);
    // Which block is caught first depends on which worker each call and its
    // serial twin land in (each worker has a counter of its own), so any
    // block will do; its rows and lines count from the input's start.
    bool named = false;
    for (int row = 1; row <= 6; ++row) {
      std::string where = "block " + std::to_string((row + 1) / 2) + ", row " + std::to_string(row) + ", line " +
                          std::to_string(row + 1);
      named = named || r.err.find("udfrun: check: " + where +
                                  ": the value differs from what a serial call of the same block gives\n") !=
                           std::string::npos;
    }
    EXPECT_TRUE(named) << r.err;
    EXPECT_NE(r.err.find("one that keeps state runs as the host calls it only with --serial\n"), std::string::npos)
        << r.err;
    // A function without state passes the same run.
    options.pluginPath = UDF1_DUP_PATH;
    EXPECT_EQ(runEitherWay(options, input).status, udfhost::kExitOk);
  }
}

// Spawned: what catches the write is the allocator the binary's workers
// call (udfhost_alloc_fault), which this process does not have.
TEST(UdfrunIsolation, AWritePastTheResultIsCaughtThoughTheBufferGrewAfterIt) {
  // One byte past the payload after the first row; the third row grows the
  // payload, which copies the byte away from where the buffer ended.
  std::string input = "x:int\n1\n2\n3\n4\n5\n";
  for (const char *check : {"--timeout=5", "--check"}) {
    SCOPED_TRACE(check);
    ProcessResult r = udfrunBinary({UDF_WRITES_PAST_THEN_GROWS_PATH, "-r", "varchar(4)", "-q", check}, input);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("the call wrote past the end of the result's payload buffer, before it grew the buffer"),
              std::string::npos)
        << r.err;
  }
}

// Functions that rely on the empty result column udfrun passes otherwise:
// --check, udfrun test and udfrun fuzz also call into a pre-sized one (with
// rows, null flags and values left over) and say what the function relied on.
TEST(UdfrunChecks, AResultThatDependsOnWhatTheColumnHeldIsAFindingThatSaysWhy) {
  struct Reliance {
    const char *path;
    const char *name;
    const char *relied;
    const char *reproduced;  // what the printed command says of its one-row block
  };
  const Reliance cases[] = {
      {UDF_NEVER_SETS_ROWS_PATH, "udf_never_sets_rows",
       "into a result column that already held 30 rows (every other one null, hasNull true), numOfRows stays 30: "
       "the function never sets resultCol->colData.numOfRows to the block's 5 rows",
       "the function never sets resultCol->colData.numOfRows to the block's 1 rows"},
      {UDF_KEEPS_NULL_FLAGS_PATH, "udf_keeps_null_flags",
       "the row is still null where an empty column gets a value: the function writes values without clearing the "
       "row's null flag",
       "the row is still null where an empty column gets a value: the function writes values without clearing the "
       "row's null flag"},
  };
  std::string casesPath = scratchPath("presized-cases");
  std::ofstream(casesPath) << "args x:int\n1 => 2\n2 => 2\n3 => 2\n4 => 2\n5 => 2\n";
  for (const Reliance &c : cases) {
    SCOPED_TRACE(c.name);
    udfrun::RunOptions checked = quietRun(c.path);
    checked.check = true;
    CommandRun check = runWith(checked, "x:int\n1\n2\n3\n4\n5\n");
    EXPECT_EQ(check.status, udfhost::kExitCheckFailed) << check.err;
    EXPECT_NE(check.err.find(c.relied), std::string::npos) << check.err;
    // Into an empty column the result is right: the rows are shown.
    EXPECT_EQ(check.out, std::string("x:int,") + c.name + ":int\n1,2\n2,2\n3,2\n4,2\n5,2\n");

    CommandRun test = testWith(c.path, casesPath);
    EXPECT_EQ(test.status, udfhost::kExitTestFailed) << test.out << test.err;
    EXPECT_NE(test.out.find(c.relied), std::string::npos) << test.out;

    ProcessResult fuzz = udfrunBinary({"fuzz", c.path, "--args", "int", "--time", "20", "--save-failing", scratchPath("presized")});
    EXPECT_EQ(fuzz.exitCode, 7) << fuzz.out << fuzz.err;
    EXPECT_NE(fuzz.out.find("the finding shows only in a pre-sized result column"), std::string::npos) << fuzz.out;
    // The printed command (--check) calls into the pre-sized columns again,
    // into the same finding.
    std::vector<std::string> words = printedCommand(fuzz.out);
    ASSERT_FALSE(words.empty()) << fuzz.out;
    ProcessResult rerun = udfrunBinary(words);
    EXPECT_EQ(rerun.exitCode, 5) << joined(words);
    EXPECT_NE(rerun.err.find(c.reproduced), std::string::npos) << joined(words) << "\n" << rerun.err;
    std::remove(scratchPath("presized").c_str());
  }
  std::remove(casesPath.c_str());
}

TEST(UdfrunIsolation, ADefaultRunTellsAFunctionWhoseResultsDependOnEarlierCalls) {
  // udf_stateful gives each row the number of calls its process made: its
  // first block called twice in a row disagrees with itself.
  std::string input = "x:int\n1\n2\n3\n4\n5\n6\n";
  for (bool isolate : {true, false}) {
    SCOPED_TRACE(wayOf(isolate));
    udfrun::RunOptions options = quietRun(UDF_STATEFUL_PATH);
    options.blockRows = 2;
    options.isolate = isolate;
    CommandRun r = runEitherWay(options, input);
    EXPECT_EQ(r.status, udfhost::kExitCheckFailed) << r.err;
    EXPECT_NE(r.err.find("gives another result: the function keeps state between calls"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("run with --serial to call every block in input order, one at a time\n"), std::string::npos)
        << r.err;
    // One call at a time is the run such a function asks for: no word.
    options.threads = 1;  // --serial
    CommandRun serial = runEitherWay(options, input);
    EXPECT_EQ(serial.status, udfhost::kExitOk) << serial.err;
    EXPECT_EQ(serial.out, "x:int,udf_stateful:int\n1,1\n2,1\n3,2\n4,2\n5,3\n6,3\n");
    EXPECT_EQ(serial.err, "");
  }
  udfrun::RunOptions dup = quietRun(UDF1_DUP_PATH);
  dup.blockRows = 2;
  EXPECT_EQ(runWith(dup, input).err, "");
}

// Every command that calls a function takes --serial, the one run a
// function that keeps state asks for.
TEST(UdfrunIsolation, EveryCommandThatCallsAFunctionTakesSerial) {
  const std::string input = "x:int\n1\n2\n3\n";
  const std::vector<std::vector<std::string>> commands = {
      {UDF1_DUP_PATH, "-q"},
      {"test", UDF1_DUP_PATH, kCases + "/udf1_dup.cases"},
      {"fuzz", UDF1_DUP_PATH, "--args", "int", "--runs", "20"},
      {"diff", UDF1_DUP_PATH, UDF1_DUP_PATH},
      {"bench", UDF1_DUP_PATH, "--time", "0.05"},
  };
  for (std::vector<std::string> command : commands) {
    command.push_back("--serial");
    SCOPED_TRACE(::testing::PrintToString(command));
    ProcessResult r = udfrunBinary(command, input);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  }
}

// The planted faults, each found within seconds, and found again the same
// way from the same seed.
struct Planted {
  const char *path;
  const char *finding;
  int rerunStatus;         // the printed command's
  const char *rerunShows;  // its message for the same failure
};

TEST(UdfrunFuzz, FindsEachPlantedFaultAndReproducesItFromItsSeed) {
  const Planted cases[] = {
      {UDF_IGNORES_GROWTH_PATH, "is outside 0..rowsAlloc", 1,
       "udfrun: check: block 1 (lines 2-2): numOfRows 1 is outside 0..rowsAlloc (0)"},
      {UDF_WRITES_PAST_PATH, "the call wrote past the end of the result's data buffer", 1,
       "udfrun: check: block 1 (lines 2-2): the call wrote past the end of the result's data buffer"},
      {UDF_READS_PAST_ARGS_PATH, "the worker running udf_reads_past_args died of signal 11", 6,
       "udfrun: error: block 1 (lines 2-2): the worker running udf_reads_past_args died of signal 11"},
      {UDF_INCONSISTENT_AFTER_FAILURE_PATH, "returned TSDB_CODE_OUT_OF_MEMORY (0x80000102) and left the result malformed",
       1, "udfrun: error: block 1 (lines 2-2): udf_inconsistent_after_failure returned TSDB_CODE_OUT_OF_MEMORY "
          "(0x80000102) and left the result malformed: "},
  };
  for (const Planted &p : cases) {
    SCOPED_TRACE(p.path);
    std::string reproducer = scratchPath("fuzz");
    std::vector<std::string> args = {"fuzz", p.path, "--args", "int", "--time", "20", "--seed", "7",
                                     "--save-failing", reproducer};
    ProcessResult r = udfrunBinary(args);
    EXPECT_EQ(r.exitCode, 7) << r.out << r.err;
    EXPECT_NE(r.out.find(p.finding), std::string::npos) << r.out;
    std::string csv = slurp(reproducer);
    EXPECT_EQ(csv.substr(0, csv.find('\n')), "arg1:int");
    EXPECT_NE(r.out.find("udfrun fuzz: " + kStartedAs + "--check"), std::string::npos) << r.out;
    // The command it prints runs the reproducer into the same fault.
    std::vector<std::string> words = printedCommand(r.out);
    ASSERT_FALSE(words.empty()) << r.out;
    words.push_back("-q");
    ProcessResult rerun = udfrunBinary(words);
    EXPECT_EQ(rerun.exitCode, p.rerunStatus) << joined(words) << "\n" << rerun.err;
    EXPECT_NE(rerun.err.find(p.rerunShows), std::string::npos) << joined(words) << "\n" << rerun.err;
    // The same seed: the same finding in the same call, the same reproducer.
    ProcessResult again = udfrunBinary(args);
    EXPECT_EQ(again.out.substr(0, again.out.find('\n')), r.out.substr(0, r.out.find('\n')));
    EXPECT_EQ(slurp(reproducer), csv);
    std::remove(reproducer.c_str());
  }
}

// Faults the generator reaches only with the whole range of a type, or with
// the plug-in's own constants (of its read-only data, a case file or a
// dictionary), each found within the default time and reproduced by the
// printed command.
TEST(UdfrunFuzz, FindsFaultsBehindFarRangesAndThePluginsOwnConstants) {
  std::string cases = scratchPath("constants") + ".cases", dict = scratchPath("constants") + ".dict";
  std::ofstream(cases) << "args x:double\nresult double\n6.0625 => 12.125\n";
  std::ofstream(dict) << "# keys and values\nkey=\"quillon\"\n\"bright\\x2dash\"\n";
  struct Case {
    const char *path;
    std::vector<std::string> options;
    const char *finding;
  };
#ifdef UDFRUN_TEST_UNDEFINED_SANITIZED
  // The plug-ins are built with the undefined-behaviour sanitizer too, whose
  // report of the store through a null pointer ends the worker first.
  const std::string nullStore = " exited with status 1";
#else
  const std::string nullStore = " died of signal 11";
#endif
  const std::string exactDouble = "the worker running udf_exact_double" + nullStore;
  const std::string jsonMember = "the worker running udf_json_member" + nullStore;
  const Case runs[] = {
      {UDF_ELAPSED_PATH, {"--args", "timestamp,timestamp", "--result-type", "bigint"},
       "the worker running udf_elapsed died of signal 4"},
      {UDF_EXACT_DOUBLE_PATH, {"--args", "double", "--result-type", "double"}, exactDouble.c_str()},
      {UDF_JSON_MEMBER_PATH, {"--args", "json"}, jsonMember.c_str()},
      {UDF_EXACT_DOUBLE_PATH, {"--args", "double", "--result-type", "double", "--no-constants", "--cases", cases},
       exactDouble.c_str()},
      {UDF_JSON_MEMBER_PATH, {"--args", "json", "--no-constants", "--dict", dict}, jsonMember.c_str()},
  };
  for (const Case &c : runs) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    std::string reproducer = scratchPath("range");
    std::vector<std::string> args = {"fuzz", c.path, "--save-failing", reproducer};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ProcessResult r = udfrunBinary(args);
    EXPECT_EQ(r.exitCode, 7) << r.out << r.err;
    EXPECT_NE(r.out.find(c.finding), std::string::npos) << r.out;
    std::vector<std::string> words = printedCommand(r.out);
    ASSERT_FALSE(words.empty()) << r.out;
    ProcessResult rerun = udfrunBinary(words);
    EXPECT_NE(rerun.err.find(c.finding), std::string::npos) << joined(words) << "\n" << rerun.err;
    std::remove(reproducer.c_str());
  }
  // Without the constants the exact values are out of reach.
  for (const char *path : {UDF_EXACT_DOUBLE_PATH, UDF_JSON_MEMBER_PATH}) {
    std::string type = path == std::string(UDF_JSON_MEMBER_PATH) ? "json" : "double";
    ProcessResult r = udfrunBinary({"fuzz", path, "--args", type, "--result-type", type == "json" ? "int" : "double",
                              "--no-constants", "--time", "2"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  }
  std::remove(cases.c_str());
  std::remove(dict.c_str());
}

TEST(UdfrunFuzz, FindsAPlantedLeak) {
#ifdef HEAP_NOT_COUNTED
  GTEST_SKIP() << "a sanitized build does not count the heap";
#endif
  std::string reproducer = scratchPath("leak");
  ProcessResult r = udfrunBinary({"fuzz", UDF_LEAKS_PATH, "--args", "int", "--time", "20", "--save-failing", reproducer});
  EXPECT_EQ(r.exitCode, 7) << r.out << r.err;
  EXPECT_NE(r.out.find("finding in call 1 (block 1 of 0 rows): the call kept "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" heap bytes that its result does not hold (a leak)\n"), std::string::npos) << r.out;
  std::remove(reproducer.c_str());
}

TEST(UdfrunFuzz, WellBehavedPluginHasNoFindingOnEveryType) {
  ProcessResult r = udfrunBinary({"fuzz", UDF1_DUP_PATH, "--args",
                            "bool,tinyint,usmallint,bigint,ubigint,float,double,timestamp,varchar(5),nchar(3),"
                            "json,geometry(4),varbinary(3),decimal(16),null",
                            "--runs", "60", "--time", "600", "--strict-nulls"});
  // The 60 calls are the test; the time limit only bounds it (a sanitized
  // build under load was seen at one call a second).
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("udfrun fuzz: 60 calls on"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("0 findings"), std::string::npos) << r.out;
}

TEST(UdfrunFuzz, EveryCallRefusedIsNoPassAndNamesTheLikelyCause) {
  // udf1_dup refuses a result wider than its 4-byte value.
  ProcessResult r = udfrunBinary({"fuzz", UDF1_DUP_PATH, "--args", "int", "-r", "bigint", "--runs", "20"});
  EXPECT_EQ(r.exitCode, 9) << r.out << r.err;
  EXPECT_NE(r.out.find("udfrun fuzz: the function refused every one of the 20 calls without an injected failure, "
                       "most often TSDB_CODE_UDF_INVALID_OUTPUT_TYPE (0x80002901), 20 of them: is the result type "
                       "(--result-type (-r)) the one the function returns?\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, "udfrun: error: fuzz: every call was refused, so nothing was tested\n");
}

TEST(UdfrunTest, ACaseFileWithoutCasesTestsNothingAndFails) {
  std::string path = scratchPath("no-cases");
  std::ofstream(path) << "# only a comment and the types\nargs x:int\n";
  CommandRun r = testWith(UDF1_DUP_PATH, path);
  EXPECT_EQ(r.status, udfhost::kExitNothingTested) << r.out << r.err;
  EXPECT_EQ(r.err, "udfrun: error: " + path +
                       ": the file holds no cases (lines \"ARGUMENTS => EXPECTED\"), so nothing was tested\n");
  std::remove(path.c_str());
}

TEST(UdfrunFuzz, CountsTheCallsTheFunctionRefused) {
  // udf_sequence refuses a block holding -1, an edge value of every signed type.
  ProcessResult r = udfrunBinary({"fuzz", UDF_SEQUENCE_PATH, "--args", "int", "--runs", "40", "--seed", "7"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  size_t at = r.out.find(" refused, ");
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_NE(r.out.substr(r.out.rfind(' ', at - 1) + 1, at - r.out.rfind(' ', at - 1) - 1), "0") << r.out;
}

}  // namespace
