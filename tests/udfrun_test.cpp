// The built udfrun, end to end: fixtures in, expected output and status out.
#include <gtest/gtest.h>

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

// The output's lines, without their line breaks.
std::vector<std::string> linesOf(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const std::string kPlugin = UDF1_DUP_PATH;
const std::string kFixtures = FIXTURES_DIR;

TEST(UdfrunOutput, CsvOfTheExampleShowsEachRowBesideItsResult) {
  ProcessResult r = udfrun({kPlugin, EXAMPLES_DIR "/sensors.csv", "--format", "csv", "-q"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> lines = linesOf(r.out);
  ASSERT_EQ(lines.size(), 11u);
  const std::string &header = lines[0], &first = lines[1], &second = lines[2];
  EXPECT_EQ(header,
            "read_at:timestamp,sensor_id:int,temperature:double,humidity:float,site:varchar(32),meta:json,udf1_dup:int");
  EXPECT_EQ(first, "2026-03-01T08:00:00Z,101,21.4,40.5,greenhouse-north,\"{\"\"unit\"\":\"\"C\"\",\"\"fw\"\":\"\"2.1.0\"\"}\",2");
  EXPECT_EQ(second, "2026-03-01T08:00:00Z,102,19.8,,greenhouse-south,\"{\"\"unit\"\":\"\"C\"\",\"\"fw\"\":\"\"2.1.0\"\"}\",");
  // The output is itself valid input.
  ProcessResult again = udfrun({kPlugin, "-", "--format", "csv", "-q"}, r.out);
  EXPECT_EQ(again.exitCode, 0) << again.err;
}

TEST(UdfrunOutput, TableMarksNullResultsWithTheirCause) {
  ProcessResult r = udfrun({kPlugin, "--format", "table", "-q"}, "a:int,b:varchar\n1,x\n,y\n3,\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "line  a     b     udf1_dup\n"
            "----  ----  ----  ------------------\n"
            "   2  1     x     2\n"
            "   3  NULL  y     NULL  <- a is null\n"
            "   4  3     NULL  NULL  <- b is null\n");
}

TEST(UdfrunOutput, JsonlDecodesEveryType) {
  ProcessResult r = udfrun({kPlugin, kFixtures + "/all_types.csv", "--format", "jsonl", "-q"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> lines = linesOf(r.out);
  ASSERT_EQ(lines.size(), 3u);
  const std::string &row1 = lines[0], &row2 = lines[1], &row3 = lines[2];
  EXPECT_EQ(row1,
            "{\"line\":2,\"n\":null,\"b\":true,\"ti\":-128,\"si\":-32768,\"i\":-2147483648,\"bi\":-9223372036854775808,"
            "\"f\":1.5,\"d\":-0.00225,\"vc\":\"a,b\",\"ts\":\"1970-01-01T00:00:00.000Z\",\"nc\":\"héé\",\"uti\":255,"
            "\"usi\":65535,\"ui\":4294967295,\"ubi\":18446744073709551615,\"j\":{\"k\":[1,2]},\"vb\":\"0x01020000\","
            "\"dec\":\"0xff00\",\"bl\":\"0x00\",\"mb\":\"0xabcd\",\"g\":\"0x0101000000\",\"udf1_dup\":null}");
  EXPECT_NE(row2.find("\"ts\":\"2026-03-01T11:30:00.500Z\""), std::string::npos) << row2;
  EXPECT_NE(row2.find("\"vc\":\"\""), std::string::npos) << row2;
  EXPECT_NE(row2.find("\"j\":\"s\""), std::string::npos) << row2;
  EXPECT_NE(row3.find("\"ts\":\"2023-11-14T22:13:20.123Z\""), std::string::npos) << row3;
  EXPECT_NE(row3.find("\"j\":12.5"), std::string::npos) << row3;
}

TEST(UdfrunOutput, ResultTypesAreDecoded) {
  // udf1_dup stores the four bytes 02 00 00 00 by the result column's rules.
  struct Case {
    const char *type;
    const char *json;  // the result of a non-null row
  } cases[] = {
      {"int", "2"},       {"smallint", "2"},       {"tinyint", "2"},
      {"uint", "2"},      {"bool", "true"},        {"float", "2.802596928649634e-45"},
      {"varchar", "\"\\u0000\\u0000\""},   // length 2, two zero bytes
      {"geometry", "\"0x0000\""}, {"decimal(3)", "\"0x020000\""},
  };
  for (const Case &c : cases) {
    ProcessResult r = udfrun({kPlugin, "--result-type", c.type, "--format", "jsonl", "-q"}, "a:int\n1\nNULL\n");
    ASSERT_EQ(r.exitCode, 0) << c.type << ": " << r.err;
    EXPECT_EQ(r.out, "{\"line\":2,\"a\":1,\"udf1_dup\":" + std::string(c.json) +
                         "}\n{\"line\":3,\"a\":null,\"udf1_dup\":null}\n")
        << c.type;
  }
}

TEST(UdfrunBlocks, ThreadsAndBlockSizesGiveTheSerialOutput) {
  std::string input = "v:int,s:varchar,j:json\n";
  for (int i = 0; i < 2000; ++i) {
    input += (i % 7 == 0 ? std::string() : std::to_string(i)) + "," + (i % 11 == 0 ? "NULL" : "s" + std::to_string(i)) +
             "," + (i % 13 == 0 ? "null" : std::to_string(i)) + "\n";
  }
  ProcessResult serial = udfrun({kPlugin, "--format", "csv", "-q"}, input);
  ASSERT_EQ(serial.exitCode, 0) << serial.err;
  for (std::vector<std::string> extra : {std::vector<std::string>{"--threads", "4", "--block-rows", "97"},
                                         {"--threads", "3", "--block-rows", "1"},
                                         {"--threads", "8"},
                                         {"--block-rows", "2000"}}) {
    std::vector<std::string> args = {kPlugin, "--format", "csv", "-q", "--check"};
    args.insert(args.end(), extra.begin(), extra.end());
    ProcessResult parallel = udfrun(args, input);
    EXPECT_EQ(parallel.exitCode, 0) << parallel.err;
    EXPECT_EQ(parallel.out, serial.out) << extra[0] << " " << extra[1];
  }
}

TEST(UdfrunBlocks, SummaryCountsCallsAndRows) {
  ProcessResult r = udfrun({kPlugin, "--block-rows", "4", "--format", "csv"}, "a:int\n1\n2\n3\n4\n5\n6\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err.rfind("udfrun: 2 calls, 6 rows, ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(" ms per call, "), std::string::npos);
  EXPECT_NE(r.err.find(" rows/s"), std::string::npos);
}

TEST(UdfrunCheck, CatchesAPluginThatIgnoresNulls) {
  ProcessResult r = udfrun({IGNORES_NULLS_PATH, "--check", "--format", "csv", "-q", "--block-rows", "2"},
                           "a:int,b:int\n1,1\n,2\n3,3\n4,\n");
  EXPECT_EQ(r.exitCode, 5);
  EXPECT_EQ(r.err,
            "udfrun: check: block 1, row 2, line 3: argument 1 is null but the result is not\n"
            "udfrun: check: block 2, row 4, line 5: argument 2 is null but the result is not\n"
            "udfrun: check failed\n");
  EXPECT_EQ(r.out, "a:int,b:int,udf_ignores_nulls:int\n1,1,2\n,2,2\n3,3,2\n4,,2\n");
  // Without --check the same run passes: its columns are well-formed.
  EXPECT_EQ(udfrun({IGNORES_NULLS_PATH, "-q", "--format", "csv"}, "a:int\nNULL\n1\n").exitCode, 0);
}

TEST(UdfrunCheck, AMalformedResultIsNeverShown) {
  for (bool check : {false, true}) {
    std::vector<std::string> args = {OVERCOUNTS_PATH, "--format", "csv", "-q"};
    if (check) args.push_back("--check");
    ProcessResult r = udfrun(args, "a:int\n1\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("udfrun: check: block 1 (lines 2-2): numOfRows 9 is outside 0..rowsAlloc (8)"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("the result column is malformed; its results are not shown"), std::string::npos);
    EXPECT_EQ(r.out, "a:int,udf_overcounts:int\n");
  }
}

TEST(UdfrunErrors, BadInputSaysWhatAndWhere) {
  struct Case {
    const char *name;
    std::string input;
    std::string message;  // the whole first line of standard error
  } cases[] = {
      {"no header", "", "udfrun: error: <stdin>:1:1: no header row; the first line names the columns, like "
                        "temperature:int,site:varchar"},
      {"header without type", "a,b:int\n", "udfrun: error: <stdin>:1:1: header field 'a' needs a name and a type, "
                                           "like temperature:int"},
      {"unknown type", "a:int,b:integer\n1,2\n", "udfrun: error: <stdin>:1:7: column 'b': unknown type 'integer'; "
                                                 "known types: "},
      {"missing width", "a:decimal\n", "udfrun: error: <stdin>:1:1: column 'a': type 'decimal' needs its width in "
                                       "bytes, e.g. decimal(16)"},
      // Opaque widths are bounded like a length-prefixed value's, so a few
      // bytes of header cannot make every row allocate megabytes.
      {"varbinary too wide", "a:int,b:varbinary(65536)\n", "udfrun: error: <stdin>:1:7: column 'b': type "
                                                            "'varbinary(65536)' is wider than a value can be (65535 bytes)"},
      {"decimal too wide", "d:decimal(20737095)\n1\n", "udfrun: error: <stdin>:1:1: column 'd': type "
                                                       "'decimal(20737095)' is wider than a value can be (65535 bytes)"},
      {"blob too wide", "b:blob(2000000000)\n", "udfrun: error: <stdin>:1:1: column 'b': type 'blob(2000000000)' is "
                                                 "wider than a value can be (65535 bytes)"},
      {"mediumblob too wide", "m:mediumblob(70000)\n", "udfrun: error: <stdin>:1:1: column 'm': type "
                                                        "'mediumblob(70000)' is wider than a value can be (65535 bytes)"},
      {"too few fields", "a:int,b:int\n1,2\n3\n", "udfrun: error: <stdin>:3:1: expected 2 fields, found 1"},
      {"too many fields", "a:int,b:int\n1,2,3\n", "udfrun: error: <stdin>:2:5: expected 2 fields, found 3"},
      {"not a number", "a:int\n12x\n", "udfrun: error: <stdin>:2:1: column 'a' (int): '12x' is not a whole number"},
      {"out of range", "a:int\n1\n2147483648\n", "udfrun: error: <stdin>:3:1: column 'a' (int): '2147483648' is out "
                                                 "of range for int (-2147483648..2147483647)"},
      {"negative unsigned", "a:uint\n-1\n", "udfrun: error: <stdin>:2:1: column 'a' (uint): '-1' is out of range for "
                                            "uint (0..4294967295)"},
      {"float overflow", "x:int,a:float\n1,1e39\n", "udfrun: error: <stdin>:2:3: column 'a' (float): '1e39' is out "
                                                    "of range for float"},
      {"bad bool", "a:bool\nyes\n", "udfrun: error: <stdin>:2:1: column 'a' (bool): 'yes' is not a bool; write true "
                                    "or false"},
      {"bad timestamp", "a:timestamp\n2026-02-30T00:00:00Z\n", "udfrun: error: <stdin>:2:1: column 'a' (timestamp): "
                                                               "'2026-02-30T00:00:00Z' is not a timestamp;"},
      {"invalid json", "a:int,j:json\n1,\"{\"\"a\"\":}\"\n", "udfrun: error: <stdin>:2:3: column 'j' (json): "
                                                             "invalid JSON: "},
      {"json number overflow", "j:json\n1e999\n", "udfrun: error: <stdin>:2:1: column 'j' (json): invalid JSON: number overflow parsing '1e999'"},
      {"json too deep", "j:json\n" + std::string(600, '[') + std::string(600, ']') + "\n",
       "udfrun: error: <stdin>:2:1: column 'j' (json): JSON nested deeper than 512 levels"},
      {"too long", "s:varchar(3)\nabcd\n", "udfrun: error: <stdin>:2:1: column 's' (varchar(3)): value is too long "
                                           "for varchar(3): 4 bytes, at most 3"},
      {"too long nchar", "s:nchar(2)\nabc\n", "udfrun: error: <stdin>:2:1: column 's' (nchar(2)): value is too long "
                                              "for nchar(2): 3 characters, at most 2"},
      {"too long default", "s:varchar\n" + std::string(65536, 'x') + "\n",
       "udfrun: error: <stdin>:2:1: column 's' (varchar): value is too long for varchar: 65536 bytes, at most 65535"},
      {"bad utf-8", "s:nchar\n\xff\n", "udfrun: error: <stdin>:2:1: column 's' (nchar): invalid UTF-8 at byte 1"},
      {"bad hex", "g:geometry\n0x1\n", "udfrun: error: <stdin>:2:1: column 'g' (geometry): '0x1' is not hex bytes: "
                                       "odd number of digits"},
      {"value in null column", "n:null\n1\n", "udfrun: error: <stdin>:2:1: column 'n' (null): '1' in a null column, "
                                              "which holds only nulls"},
      {"unclosed quote", "s:varchar\n\"abc\n", "udfrun: error: <stdin>:2:1: quoted field is never closed"},
      {"stray quote", "s:varchar\nab\"c\n", "udfrun: error: <stdin>:2:3: quote inside an unquoted field; quote the "
                                            "whole field"},
  };
  for (const Case &c : cases) {
    ProcessResult r = udfrun({kPlugin, "-", "--format", "csv", "-q"}, c.input);
    EXPECT_EQ(r.exitCode, 3) << c.name << ": " << r.err;
    std::string firstLine = r.err.substr(0, r.err.find('\n'));
    EXPECT_EQ(firstLine.substr(0, c.message.size()), c.message) << c.name;
  }
}

TEST(UdfrunErrors, OpaqueWidthMustFitTheBlockSize) {
  // 65535 bytes fit a 4096-row block; 40000 rows of them pass a column's
  // 2^31 - 1-byte data limit, which the header reports before any row.
  ProcessResult fits = udfrun({kPlugin, "-", "--format", "csv", "-q"}, "b:blob(65535)\nff\n");
  EXPECT_EQ(fits.exitCode, 0) << fits.err;
  ProcessResult tooBig = udfrun({kPlugin, "-", "--format", "csv", "-q", "--block-rows", "40000"},
                                "a:int,b:blob(65535)\nff\n");
  EXPECT_EQ(tooBig.exitCode, 3);
  EXPECT_EQ(tooBig.err.substr(0, tooBig.err.find('\n')),
            "udfrun: error: <stdin>:1:7: column 'b': type 'blob(65535)' is too wide for blocks of 40000 rows: a "
            "column of 58839 rows of 65535 bytes passes the limit of 2147483647 bytes; use fewer --block-rows");
  ProcessResult result = udfrun({kPlugin, "-", "-q", "--result-type", "decimal(65536)"}, "a:int\n1\n");
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.err, "udfrun: error: --result-type: type 'decimal(65536)' is wider than a value can be (65535 "
                        "bytes)\n");
}

TEST(UdfrunErrors, ShowsTheLineWithACaret) {
  ProcessResult r = udfrun({kPlugin, "-", "-q"}, "a:int,b:int\n1,zz\n");
  EXPECT_EQ(r.err,
            "udfrun: error: <stdin>:2:3: column 'b' (int): 'zz' is not a whole number\n"
            "  1,zz\n"
            "    ^\n");
}

TEST(UdfrunErrors, NoResultIsPrintedForTheBlockThatFailed) {
  ProcessResult r = udfrun({kPlugin, "-", "--format", "csv", "-q", "--block-rows", "2"}, "a:int\n1\n2\n3\nx\n");
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.out, "a:int,udf1_dup:int\n1,2\n2,2\n");  // block 1 only; block 2 holds the bad row
}

TEST(UdfrunErrors, PluginsThatDoNotLoadOrLackAnEntryPoint) {
  ProcessResult missing = udfrun({"/nonexistent/libnothing.so", "-q"}, "a:int\n1\n");
  EXPECT_EQ(missing.exitCode, 4);
  EXPECT_EQ(missing.err.rfind("udfrun: error: /nonexistent/libnothing.so: cannot load plug-in: ", 0), 0u)
      << missing.err;
  ProcessResult wrongName = udfrun({kPlugin, "--function", "udf2", "-q"}, "a:int\n1\n");
  EXPECT_EQ(wrongName.exitCode, 4);
  EXPECT_EQ(wrongName.err.rfind("udfrun: error: " + kPlugin + ": plug-in does not export 'udf2': ", 0), 0u)
      << wrongName.err;
  ProcessResult notALibrary = udfrun({FIXTURES_DIR "/all_types.csv", "-q"}, "a:int\n1\n");
  EXPECT_EQ(notALibrary.exitCode, 4) << notALibrary.err;
}

TEST(UdfrunErrors, FailedCallsAndUsageErrorsHaveTheirStatus) {
  ProcessResult refused = udfrun({kPlugin, "-r", "bigint", "--format", "csv", "-q"}, "a:int\n1\n");
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.out, "a:int,udf1_dup:bigint\n");
  EXPECT_NE(refused.err.find("udfrun: error: block 1 (lines 2-2): udf1_dup returned "
                             "TSDB_CODE_UDF_INVALID_OUTPUT_TYPE (0x80002901); its results are not shown"),
            std::string::npos)
      << refused.err;

  for (std::vector<std::string> args : {std::vector<std::string>{}, {kPlugin, "--block-rows", "0"},
                                        {kPlugin, "--threads", "x"}, {kPlugin, "--format", "xml"},
                                        {kPlugin, "--no-such-option"}}) {
    ProcessResult r = udfrun(args, "a:int\n1\n");
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_EQ(r.err.rfind("udfrun: error: ", 0), 0u) << r.err;
  }
  ProcessResult badType = udfrun({kPlugin, "-r", "integer"}, "a:int\n1\n");
  EXPECT_EQ(badType.exitCode, 2);
  ProcessResult help = udfrun({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("Usage: "), std::string::npos);
  EXPECT_NE(help.out.find("nchar[(N)]"), std::string::npos);
}

}  // namespace
