// udfrun diff and udfrun bench, on builds of one function that differ in one
// row in a thousand or in 300 ns of work a row: in this process through the
// commands' (options, out, err) interface, and end to end where the command
// line is the point.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "commands/compare/bench.h"
#include "commands/compare/diff.h"
#include "in_process.h"
#include "input/column_list.h"
#include "output/format.h"
#include "subprocess.h"
#include "udfhost/exit_status.h"

namespace {

// `udfrun diff OLD NEW - --format FORMAT`.
udfrun::DiffOptions diffOf(const std::string &oldPath, const std::string &newPath, const std::string &format) {
  udfrun::DiffOptions options;
  options.oldPath = oldPath;
  options.newPath = newPath;
  options.resultType = udfrun::parseTypeSpec("int");
  options.format = udfrun::outputFormatNamed(format);
  return options;
}

CommandRun diffWith(const udfrun::DiffOptions &options, const std::string &input) {
  return runInProcess(input, [&](std::ostream &out, std::ostream &err) { return udfrun::diff(options, out, err); });
}

// `udfrun bench PLUGIN - --time SECONDS`.
udfrun::BenchOptions benchOf(const std::string &plugin, double seconds) {
  udfrun::BenchOptions options;
  options.build.pluginPath = plugin;
  options.resultType = udfrun::parseTypeSpec("int");
  options.seconds = seconds;
  return options;
}

CommandRun benchWith(const udfrun::BenchOptions &options, const std::string &input = "") {
  return runInProcess(input, [&](std::ostream &out, std::ostream &err) { return udfrun::bench(options, out, err); });
}

// x = 1 .. rows, one a line after the header: x is on line x + 1.
std::string counting(int rows) {
  std::string text = "x:int\n";
  for (int x = 1; x <= rows; ++x) text += std::to_string(x) + "\n";
  return text;
}

std::string lastLine(const std::string &text) {
  size_t end = text.size() && text.back() == '\n' ? text.size() - 1 : text.size();
  size_t start = text.rfind('\n', end ? end - 1 : 0);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

TEST(UdfrunDiff, FindsExactlyTheChangedRowsAndTheirLines) {
  // The changed build answers differently where x % 1000 == 500.
  ProcessResult r = udfrunBinary({"diff", ROW_WORK_PATH, ROW_WORK_CHANGED_PATH, "-", "--function-new",
                            "udf_row_work_changed", "--block-rows", "700", "--format", "csv"},
                           counting(3000));
  EXPECT_EQ(r.exitCode, 7) << r.err;
  EXPECT_EQ(r.out, "x:int,old:int,new:int\n500,1001,501\n1500,3001,1501\n2500,5001,2501\n");
  EXPECT_EQ(r.err, "udfrun diff: 3000 rows, 3 differ\n");
  // --with-lines: the input line first, a column that reads back (a name
  // the arguments do not take).
  std::string lineNamed = "line:int\n";
  for (int x = 1; x <= 1000; ++x) lineNamed += std::to_string(x) + "\n";
  r = udfrunBinary({"diff", ROW_WORK_PATH, ROW_WORK_CHANGED_PATH, "-", "--function-new", "udf_row_work_changed",
              "--format", "csv", "--with-lines"},
             lineNamed);
  EXPECT_EQ(r.exitCode, 7) << r.err;
  EXPECT_EQ(r.out, "line_result:bigint,line:int,old:int,new:int\n501,500,1001,501\n");
  // Read back: the input is good (3 would be bad input), though the
  // function refuses four arguments.
  ProcessResult readBack = udfrunBinary({ROW_WORK_PATH, "-", "--format", "csv", "-q"}, r.out);
  EXPECT_EQ(readBack.exitCode, 1) << readBack.err;
  EXPECT_EQ(readBack.out, "line_result:bigint,line:int,old:int,new:int,udf_row_work:int\n");

  r = udfrunBinary({"diff", ROW_WORK_PATH, ROW_WORK_CHANGED_PATH, "-", "--function-new", "udf_row_work_changed",
              "--format", "jsonl", "--max-rows-shown", "2"},
             counting(3000));
  EXPECT_EQ(r.exitCode, 7) << r.err;
  EXPECT_EQ(r.out, "{\"line\":501,\"args\":{\"x\":500},\"old\":1001,\"new\":501}\n"
                   "{\"line\":1501,\"args\":{\"x\":1500},\"old\":3001,\"new\":1501}\n");
  EXPECT_EQ(r.err, "udfrun diff: showing the first 2 of the 3 rows that differ (--max-rows-shown)\n"
                   "udfrun diff: 3000 rows, 3 differ\n");
}

// A json argument's JSON null is shown as the value it is, in every format:
// diff's CSV reads back as the same input.
TEST(UdfrunDiff, AJsonNullArgumentStaysAValue) {
  const std::string input = "x:int,j:json\n1,null\n2,\n";
  udfrun::DiffOptions options = diffOf(UDF1_DUP_PATH, IGNORES_NULLS_PATH, "csv");
  options.newFunctionName = "udf_ignores_nulls";
  CommandRun r = diffWith(options, input);
  EXPECT_EQ(r.status, udfhost::kExitTestFailed) << r.err;
  EXPECT_EQ(r.out, "x:int,j:json,old:int,new:int\n1,null,,2\n2,,,2\n");
  options.format = udfrun::OutputFormat::kJsonl;
  r = diffWith(options, input);
  EXPECT_EQ(r.out, "{\"line\":2,\"args\":{\"x\":1,\"j\":{\"json\":null}},\"old\":null,\"new\":2}\n"
                   "{\"line\":3,\"args\":{\"x\":2,\"j\":null},\"old\":null,\"new\":2}\n");
}

TEST(UdfrunDiff, TwoCopiesOfOneBuildDoNotDiffer) {
  // A copy, so that the two are loaded as two libraries.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("udfrun-diff-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::path copy = dir / "libudf_row_work.so";
  std::filesystem::copy_file(ROW_WORK_PATH, copy, std::filesystem::copy_options::overwrite_existing);
  CommandRun r = diffWith(diffOf(ROW_WORK_PATH, copy.string(), "table"), counting(3000) + "\n\n");
  EXPECT_EQ(r.status, udfhost::kExitOk) << r.err;
  EXPECT_EQ(r.out, "line  x  old  new\n----  -  ---  ---\n");
  EXPECT_EQ(r.err, "udfrun diff: 3000 rows, 0 differ\n");
  std::filesystem::remove_all(dir);
}

TEST(UdfrunDiff, AFailureIsReportedAsItsSides) {
  struct Case {
    std::string oldPath, newPath, input;
    int status;
    std::string failing, summary;
  };
  const std::string crashInput = "x:int\n1\n2\n3\n13\n14\n";
  const Case cases[] = {
      // udf_crash and udf_no_pause both answer 2, but udf_crash dies on 13.
      {NO_PAUSE_PATH, CRASH_PATH, crashInput, 6,
       "udfrun: error: block 2 (lines 4-5): the new build (" CRASH_PATH
       "): the worker running udf_crash died of signal 11 (Segmentation fault)\n"
       "udfrun: isolation: first triggered by line 5 (row 2 of the block): udf_crash(13)\n",
       "udfrun diff: 5 rows, 0 differ; 1 call of the new build failed (2 rows not compared)\n"},
      {CRASH_PATH, NO_PAUSE_PATH, crashInput, 6,
       "udfrun: error: block 2 (lines 4-5): the old build (" CRASH_PATH
       "): the worker running udf_crash died of signal 11 (Segmentation fault)\n"
       "udfrun: isolation: first triggered by line 5 (row 2 of the block): udf_crash(13)\n",
       "udfrun diff: 5 rows, 0 differ; 1 call of the old build failed (2 rows not compared)\n"},
      // udf_row_work refuses an argument that is not an INT: every row, and
      // only the first failing call is narrowed.
      {NO_PAUSE_PATH, ROW_WORK_PATH, "x:bigint\n1\n2\n3\n", 1,
       "udfrun: error: block 1 (lines 2-3): the new build (" ROW_WORK_PATH
       "): udf_row_work returned TSDB_CODE_UDF_INVALID_VALUE (0x80002902)\n"
       "udfrun: narrowed: first triggered by line 2 (row 1 of the block): udf_row_work(1)\n"
       "udfrun: error: block 2 (lines 4-4): the new build (" ROW_WORK_PATH
       "): udf_row_work returned TSDB_CODE_UDF_INVALID_VALUE (0x80002902)\n",
       "udfrun diff: 3 rows, 0 differ; 2 calls of the new build failed (3 rows not compared)\n"},
      // udf_sequence refuses a block that holds -1: narrowed to that row.
      {SEQUENCE_PATH, NO_PAUSE_PATH, "x:int\n1\n-1\n", 1,
       "udfrun: error: block 1 (lines 2-3): the old build (" SEQUENCE_PATH
       "): udf_sequence returned TSDB_CODE_UDF_INVALID_VALUE (0x80002902)\n"
       "udfrun: narrowed: first triggered by line 3 (row 2 of the block): udf_sequence(-1)\n",
       "udfrun diff: 2 rows, 0 differ; 1 call of the old build failed (2 rows not compared)\n"},
  };
  for (const Case &c : cases) {
    udfrun::DiffOptions options = diffOf(c.oldPath, c.newPath, "csv");
    options.blockRows = 2;
    CommandRun r = diffWith(options, c.input);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, "x:" + c.input.substr(2, c.input.find('\n') - 2) + ",old:int,new:int\n");
    EXPECT_EQ(r.err, c.failing + c.summary);
  }
}

TEST(UdfrunBench, ReportsPerRowFiguresAndTheFixedCost) {
  ProcessResult r = udfrunBinary({"bench", ROW_WORK_PATH, "-", "--time", "0.2"}, counting(4096));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("fit over blocks of 512, 2048, 4096 rows"), std::string::npos) << r.out;
  // udfrun bench: <function>: <x> ns/row (p10 <a>, p90 <b>), <n> calls of <r> rows
  double x = 0, p10 = 0, p90 = 0;
  long calls = 0, rows = 0;
  int end = 0;
  std::string last = lastLine(r.out);
  ASSERT_EQ(std::sscanf(last.c_str(), "udfrun bench: udf_row_work: %lf ns/row (p10 %lf, p90 %lf), %ld calls of %ld rows%n",
                        &x, &p10, &p90, &calls, &rows, &end),
            5)
      << last;
  EXPECT_EQ(static_cast<size_t>(end), last.size()) << last;
  EXPECT_LE(p10, x);
  EXPECT_LE(x, p90);
  EXPECT_GT(calls, 0);
  EXPECT_EQ(rows, 4096);

  // Generated blocks, as fuzz makes them, of one INT argument.
  r = udfrunBinary({"bench", ROW_WORK_PATH, "--args", "int", "--block-rows", "1000", "--time", "0.2", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["rows_per_call"], 1000);
  EXPECT_GT(j["calls"].get<int64_t>(), 0);
  EXPECT_GT(j["ns_per_row"]["median"].get<double>(), 0);
}

// In a worker, the round trip holds the call the worker timed and the
// hand-over around it; every call's trip spans its call, so their medians
// keep that order.
TEST(UdfrunBench, AnIsolatedCallsRoundTripHoldsTheCall) {
  udfrun::BenchOptions options = benchOf(NO_PAUSE_PATH, 0.2);
  options.generatedArguments = udfrun::parseArgumentTypes("int");
  options.blockRows = 1;
  options.isolate = true;
  options.json = true;
  CommandRun r = benchWith(options);
  ASSERT_EQ(r.status, udfhost::kExitOk) << r.err;
  nlohmann::json j = nlohmann::json::parse(r.out);
  double trip = j["round_trip_ns"]["median"].get<double>(), call = j["ns_per_call"]["median"].get<double>();
  EXPECT_GT(call, 0);
  EXPECT_GE(trip, call);
  EXPECT_LE(j["round_trip_ns"]["p10"].get<double>(), trip);
  EXPECT_GE(j["round_trip_ns"]["p90"].get<double>(), trip);

  options.json = false;
  options.seconds = 0.05;
  r = benchWith(options);
  ASSERT_EQ(r.status, udfhost::kExitOk) << r.err;
  EXPECT_NE(r.out.find("  udf_no_pause: round trip "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("the block handed to the worker and the result back included\n"), std::string::npos) << r.out;
}

// A plug-in path that is not UTF-8 is a JSON string still (its stray byte as
// U+FFFD), not the end of udfrun.
TEST(UdfrunBench, JsonNamesAPluginPathThatIsNotUtf8) {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("udfrun-bench-\xff-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::path copy = dir / "libudf_row_work.so";
  std::filesystem::copy_file(ROW_WORK_PATH, copy, std::filesystem::copy_options::overwrite_existing);
  udfrun::BenchOptions options = benchOf(copy.string(), 0.05);
  options.generatedArguments = udfrun::parseArgumentTypes("int");
  options.blockRows = 100;
  options.json = true;
  CommandRun r = benchWith(options);
  std::filesystem::remove_all(dir);
  ASSERT_EQ(r.status, udfhost::kExitOk) << r.err;
  nlohmann::json j = nlohmann::json::parse(r.out);
  std::string expected = copy.string();
  expected.replace(expected.find('\xff'), 1, "\xef\xbf\xbd");
  EXPECT_EQ(j["plugin"], expected);
  EXPECT_EQ(j["function"], "udf_row_work");
}

TEST(UdfrunBench, RanksTheSlowBuildAgainstItsBaseline) {
  // About 300 ns more work a row than a build of about 2 ns a row.
  udfrun::BenchOptions options = benchOf(ROW_WORK_SLOW_PATH, 1);
  options.baseline = udfrun::BenchBuild{ROW_WORK_PATH, ""};
  options.json = true;
  options.failIfSlower = 2;
  CommandRun r = benchWith(options, counting(4096));
  EXPECT_EQ(r.status, udfhost::kExitTestFailed) << r.err;
  nlohmann::json j = nlohmann::json::parse(r.out);
  double ratio = j["ratio"]["value"], low = j["ratio"]["ci95_low"], high = j["ratio"]["ci95_high"];
  EXPECT_GE(ratio, 10);
  EXPECT_GT(low, 1);
  EXPECT_LE(low, ratio);
  EXPECT_GE(high, ratio);
  EXPECT_EQ(j["slower"], true);
  EXPECT_NE(r.err.find("udfrun: bench: udf_row_work_slow is slower than 2.000x udf_row_work"), std::string::npos)
      << r.err;
}

// Two builds of one function: each detail block is headed by its side and
// file, not by the name they share.
TEST(UdfrunBench, DetailBlocksAgainstABaselineAreHeadedByTheirSideAndPath) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("udfrun-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::path copy = dir / "libudf_row_work.so";
  std::filesystem::copy_file(ROW_WORK_PATH, copy, std::filesystem::copy_options::overwrite_existing);
  udfrun::BenchOptions options = benchOf(copy.string(), 0.05);
  options.baseline = udfrun::BenchBuild{ROW_WORK_PATH, ""};
  CommandRun r = benchWith(options, counting(100));
  std::filesystem::remove_all(dir);
  ASSERT_EQ(r.status, udfhost::kExitOk) << r.err;
  EXPECT_NE(r.out.find(std::string("\n  baseline: ") + ROW_WORK_PATH + ", function udf_row_work\n  baseline: "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n  new: " + copy.string() + ", function udf_row_work\n  new: "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("  udf_row_work: "), std::string::npos) << r.out;
}

TEST(UdfrunBench, ACrashInAWorkerIsTheBuildsOwn) {
  udfrun::BenchOptions options = benchOf(CRASH_PATH, 5);  // --time's default
  options.isolate = true;
  options.baseline = udfrun::BenchBuild{NO_PAUSE_PATH, ""};
  options.blockRows = 2;
  CommandRun r = benchWith(options, "x:int\n1\n2\n3\n13\n");
  EXPECT_EQ(r.status, udfhost::kExitCrashed);
  EXPECT_EQ(r.err, "udfrun: error: block 2 (lines 4-5): the new build (" CRASH_PATH
                   "): the worker running udf_crash died of signal 11 (Segmentation fault)\n");
}

}  // namespace
