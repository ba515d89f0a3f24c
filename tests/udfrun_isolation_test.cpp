// udfrun test and udfrun fuzz, end to end, and what isolation makes of
// plug-ins that crash, exit, hang, tamper or plant faults.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "subprocess.h"

namespace {

ProcessResult udfrun(std::vector<std::string> args, const std::string &input = "") {
  args.insert(args.begin(), UDFRUN_PATH);
  return runProcess(args, input);
}

std::string slurp(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string scratchPath(const std::string &tag) {
  return std::string(P_tmpdir) + "/udfrun-isolation-" + tag + "-" + std::to_string(getpid()) + ".csv";
}

const std::string kCases = CASES_DIR;

TEST(UdfrunTest, PassingCaseFileExitsZero) {
  ProcessResult r = udfrun({"test", UDF1_DUP_PATH, kCases + "/udf1_dup.cases"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "udfrun test: " + kCases + "/udf1_dup.cases: 34 cases, 0 failed\n");
}

TEST(UdfrunTest, MismatchNamesLineArgumentsExpectedAndGot) {
  ProcessResult r = udfrun({"test", UDF1_DUP_PATH, kCases + "/mismatch.cases"});
  EXPECT_EQ(r.exitCode, 7) << r.err;
  const std::string file = kCases + "/mismatch.cases";
  EXPECT_EQ(r.out, file + ":3: udf1_dup(1, a): expected 3, got 2\n" +
                       file + ":4: udf1_dup(NULL, b): expected 2, got NULL\n" +
                       file + ":5: udf1_dup(5, \"c,d\"): expected NULL, got 2\n" +
                       file + ":6: udf1_dup(7, e): expected error TSDB_CODE_UDF_INVALID_VALUE, got success with 2\n"
                       "udfrun test: " + file + ": 4 cases, 4 failed\n");
}

TEST(UdfrunTest, MalformedCaseFileIsBadInputWithItsPlace) {
  std::string path = scratchPath("bad-cases");
  std::ofstream(path) << "args x:int\n1 => 2\n1, 2 => 2\n";
  ProcessResult r = udfrun({"test", UDF1_DUP_PATH, path});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.err, "udfrun: error: " + path + ":3:1: expected 1 arguments, found 2\n  1, 2 => 2\n  ^\n");
  std::remove(path.c_str());
}

TEST(UdfrunTest, NullInNullOutHoldsOnlyForStrictFunctions) {
  // udf_ignores_nulls answers 2 for a null argument: right for a
  // coalesce-like function, wrong for one declared strict.
  std::string path = scratchPath("strict");
  std::ofstream(path) << "args x:int\n1 => 2\nNULL => 2\n";
  ProcessResult lax = udfrun({"test", UDF_IGNORES_NULLS_PATH, path});
  EXPECT_EQ(lax.exitCode, 0) << lax.out;
  ProcessResult strict = udfrun({"test", "--strict-nulls", UDF_IGNORES_NULLS_PATH, path});
  EXPECT_EQ(strict.exitCode, 7);
  EXPECT_NE(strict.out.find(path + ":3: udf_ignores_nulls(NULL): argument 1 is null but the result is not\n"),
            std::string::npos)
      << strict.out;
  std::remove(path.c_str());
}

// Each misbehaving plug-in on the same four cases: the call of lines 3-6 is
// reported with what happened, then narrowed to the case of 13 (line 5).
struct Misbehaviour {
  const char *path;
  const char *name;
  const char *what;  // in the report of the call
  bool narrowed;     // fails only from the row of 13 on
};

TEST(UdfrunIsolation, EachMisbehaviourIsReportedWithItsCallNeverCrashingUdfrun) {
  const Misbehaviour cases[] = {
      {UDF_CRASH_PATH, "udf_crash", "died of signal 11 (Segmentation fault)", true},
      {UDF_ABORT_PATH, "udf_abort", "died of signal 6 (Aborted)", true},
      {UDF_THROW_PATH, "udf_throw", "died of signal 6 (Aborted) (an exception escaped the function: thirteen)", true},
      {UDF_EXIT_PATH, "udf_exit", "ended its worker with exit status 0", true},
      {UDF_HANG_PATH, "udf_hang", "did not return within its time limit (300 ms)", true},
      {UDF_BOGUS_POINTER_PATH, "udf_bogus_pointer",
       "returned, but its result could not be read (the result column's data points to memory that cannot be read)",
       false},
      {UDF_TAMPERS_PATH, "udf_tampers", "the call changed the block's numOfRows from 4 to 0", false},
      {UDF_META_CHANGE_PATH, "udf_meta_change",
       "the call changed the result's colMeta from type 4, bytes 4, precision 0, scale 0 to type 6", false},
  };
  const std::string file = kCases + "/thirteen.cases";
  for (const Misbehaviour &m : cases) {
    SCOPED_TRACE(m.name);
    ProcessResult r = udfrun({"test", "--timeout", "0.3", m.path, file});
    EXPECT_EQ(r.exitCode, 7) << r.err;
    std::string call = file + ":3: " + m.name + " ";
    EXPECT_NE(r.out.find(call), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(m.what), std::string::npos) << r.out;
    if (m.narrowed) {
      EXPECT_NE(r.out.find(file + ":5: first triggered here: " + m.name + "(13)\n"), std::string::npos) << r.out;
    }
    EXPECT_NE(r.out.find(": 4 cases, 4 failed\n"), std::string::npos) << r.out;
  }
}

// The planted faults, each found within seconds, and found again the same
// way from the same seed.
struct Planted {
  const char *path;
  const char *finding;
};

TEST(UdfrunFuzz, FindsEachPlantedFaultAndReproducesItFromItsSeed) {
  const Planted cases[] = {
      {UDF_IGNORES_GROWTH_PATH, "is outside 0..rowsAlloc"},
      {UDF_WRITES_PAST_PATH, "the call wrote past the end of the result's data buffer"},
      {UDF_READS_PAST_ARGS_PATH, "udf_reads_past_args died of signal 11"},
      {UDF_INCONSISTENT_AFTER_FAILURE_PATH, "returned TSDB_CODE_OUT_OF_MEMORY (0x80000102) and left the result malformed"},
  };
  for (const Planted &p : cases) {
    SCOPED_TRACE(p.path);
    std::string reproducer = scratchPath("fuzz");
    std::vector<std::string> args = {"fuzz", p.path, "--args", "int", "--time", "20", "--seed", "7",
                                     "--save-failing", reproducer};
    ProcessResult r = udfrun(args);
    EXPECT_EQ(r.exitCode, 7) << r.out << r.err;
    EXPECT_NE(r.out.find(p.finding), std::string::npos) << r.out;
    std::string csv = slurp(reproducer);
    EXPECT_EQ(csv.substr(0, csv.find('\n')), "arg1:int");
    EXPECT_NE(r.out.find("udfrun fuzz: to reproduce: udfrun --check"), std::string::npos) << r.out;
    // The same seed: the same finding in the same call, the same reproducer.
    ProcessResult again = udfrun(args);
    EXPECT_EQ(again.out.substr(0, again.out.find('\n')), r.out.substr(0, r.out.find('\n')));
    EXPECT_EQ(slurp(reproducer), csv);
    std::remove(reproducer.c_str());
  }
}

TEST(UdfrunFuzz, FindsAPlantedLeak) {
#ifdef HEAP_NOT_COUNTED
  GTEST_SKIP() << "a sanitized build does not count the heap";
#endif
  std::string reproducer = scratchPath("leak");
  ProcessResult r = udfrun({"fuzz", UDF_LEAKS_PATH, "--args", "int", "--time", "20", "--save-failing", reproducer});
  EXPECT_EQ(r.exitCode, 7) << r.out << r.err;
  EXPECT_NE(r.out.find("finding in call 1 (block 1 of 0 rows): the call kept "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" heap bytes that its result does not hold (a leak)\n"), std::string::npos) << r.out;
  std::remove(reproducer.c_str());
}

TEST(UdfrunFuzz, WellBehavedPluginHasNoFindingOnEveryType) {
  ProcessResult r = udfrun({"fuzz", UDF1_DUP_PATH, "--args",
                            "bool,tinyint,usmallint,bigint,ubigint,float,double,timestamp,varchar(5),nchar(3),"
                            "json,geometry(4),varbinary(3),decimal(16),null",
                            "--runs", "60", "--time", "30", "--strict-nulls"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("udfrun fuzz: 60 calls on"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("0 findings"), std::string::npos) << r.out;
}

}  // namespace
