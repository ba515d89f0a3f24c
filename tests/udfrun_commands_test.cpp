// udfrun's commands through their (options, out, err) interface, in this
// process: tables of cases that spawning the binary adds nothing to. (The
// binary's own wiring, its command line and exit status, is udfrun_test's.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "call/call_options.h"
#include "commands/run.h"
#include "commands_in_process.h"
#include "output/format.h"
#include "rows.h"
#include "subprocess.h"
#include "udfhost/exit_status.h"

namespace {

const std::string kFixtures = FIXTURES_DIR;

// How a run is cut into blocks and calls: its options beyond quietRun's.
struct Cut {
  const char *name;  // as the command line would say it
  int threads = 0;
  int32_t blockRows = udfrun::kDefaultBlockRows;
  int workers = 0;
  bool isolate = true;

  udfrun::RunOptions applied(udfrun::RunOptions options) const {
    options.threads = threads;
    options.blockRows = blockRows;
    options.workers = workers;
    options.isolate = isolate;
    return options;
  }
};

// One call at a time, in one worker: the output the other cuts must give.
const Cut kSerial{"--serial --workers 1", 1, udfrun::kDefaultBlockRows, 1};

TEST(RunCommand, ResultTypesAreDecoded) {
  struct Case {
    const char *type;
    const char *json;  // the result of a non-null row
  } cases[] = {
      {"int", "2"},       {"smallint", "2"},       {"tinyint", "2"},
      {"uint", "2"},      {"bool", "true"},        {"float", "3e-45"},
      {"varchar", "\"\\u0000\\u0000\""},   // length 2, two zero bytes
      {"geometry", "\"0x0000\""}, {"decimal(3)", "\"0x020000\""},
  };
  for (const Case &c : cases) {
    udfrun::RunOptions options = quietRun(UDF1_DUP_PATH);
    options.resultType = udfrun::parseTypeSpec(c.type);
    options.format = udfrun::OutputFormat::kJsonl;
    CommandRun r = runWith(options, "a:int\n1\nNULL\n");
    ASSERT_EQ(r.status, udfhost::kExitOk) << c.type << ": " << r.err;
    EXPECT_EQ(r.out, "{\"line\":2,\"args\":{\"a\":1},\"result\":" + std::string(c.json) +
                         "}\n{\"line\":3,\"args\":{\"a\":null},\"result\":null}\n")
        << c.type;
  }
}

TEST(RunCommand, BadInputSaysWhatAndWhere) {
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
      // name:type has nothing beside its colon, as in a case file, and the
      // caret is at the space; spaces around a field are not part of it.
      {"space after colon", "a:int,b: int\n", "udfrun: error: <stdin>:1:9: a space after the colon in 'b: int'; "
                                               "write name:type with nothing between, like temperature:int"},
      {"space before colon", "a:int, b :int\n", "udfrun: error: <stdin>:1:9: a space before the colon in 'b :int'"},
      {"spaced names are one", "x:double, x:int\n", "udfrun: error: <stdin>:1:10: column name 'x' is used twice"},
      {"json takes no width", "j:json(3)\n", "udfrun: error: <stdin>:1:1: column 'j': type 'json' takes no width: "
                                             "a JSON value's size follows from its tag; drop the ( )"},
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
                                                    "of range for float (largest magnitude 3.4028235e+38)"},
      {"double overflow", "a:double\n-1e999\n", "udfrun: error: <stdin>:2:1: column 'a' (double): '-1e999' is out of "
                                               "range for double (largest magnitude 1.7976931348623157e+308)"},
      {"minus nonzero unsigned", "a:ubigint\n-01\n", "udfrun: error: <stdin>:2:1: column 'a' (ubigint): '-01' is out "
                                                     "of range for ubigint (0..18446744073709551615)"},
      // Names become JSON keys: bytes that are not UTF-8 would print alike.
      {"name not utf-8", "a:int,\xff:int,\xfe:int\n", "udfrun: error: <stdin>:1:7: column name '\\xff' is not valid "
                                                       "UTF-8; names must be text"},
      // Beyond RFC 3339 and its relaxations, ISO 8601's other forms are refused.
      {"basic format time", "a:timestamp\n20260301T120000Z\n", "udfrun: error: <stdin>:2:1: column 'a' (timestamp): "
                                                              "'20260301T120000Z' is not a timestamp;"},
      {"decimal comma", "a:timestamp\n\"2026-03-01T12:00:00,5Z\"\n", "udfrun: error: <stdin>:2:1: column 'a' "
                                                                "(timestamp): '2026-03-01T12:00:00,5Z' is not a timestamp;"},
      {"offset without colon", "a:timestamp\n2026-03-01T12:00+0200\n", "udfrun: error: <stdin>:2:1: column 'a' "
                                                                      "(timestamp): '2026-03-01T12:00+0200' is not a "
                                                                      "timestamp;"},
      {"json string too long", "j:json\n\"\"\"" + std::string(16384, 'x') + "\"\"\"\n",
       "udfrun: error: <stdin>:2:1: column 'j' (json): JSON string is too long for json: 16384 characters, at most "
       "16383 (json text is stored 4 bytes a character, in at most 65535 bytes)"},
      {"bad bool", "a:bool\nyes\n", "udfrun: error: <stdin>:2:1: column 'a' (bool): 'yes' is not a bool; write true "
                                    "or false"},
      {"bad timestamp", "a:timestamp\n2026-02-30T00:00:00Z\n", "udfrun: error: <stdin>:2:1: column 'a' (timestamp): "
                                                               "'2026-02-30T00:00:00Z' is not a timestamp;"},
      {"invalid json", "a:int,j:json\n1,\"{\"\"a\"\":}\"\n", "udfrun: error: <stdin>:2:3: column 'j' (json): "
                                                             "invalid JSON: "},
      {"json number overflow", "j:json\n1e999\n", "udfrun: error: <stdin>:2:1: column 'j' (json): invalid JSON: number overflow parsing '1e999'; a number's "
       "magnitude is at most 1.7976931348623157e+308"},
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
      // Lines end at a lone CR too, so errors after the first line say where.
      {"cr-only endings", "a:int\r1\r2\rx\r", "udfrun: error: <stdin>:4:1: column 'a' (int): 'x' is not a whole number"},
      {"quoted line break counts", "s:varchar,a:int\n\"x\ry\",1\n\"p\r\nq\",z\n",
       "udfrun: error: <stdin>:5:4: column 'a' (int): 'z' is not a whole number"},
      // A byte-order mark is no part of the first field, quoted or not.
      {"bom then bad field", "\xEF\xBB\xBF" "a:int\nx\n", "udfrun: error: <stdin>:2:1: column 'a' (int): 'x' is not"},
      // The function would see the text up to the NUL, so the value is refused.
      {"nul after json number", std::string("j:json\n123\0\n", 12),
       "udfrun: error: <stdin>:2:1: column 'j' (json): invalid JSON: "},
      {"nul inside json", std::string("j:json\n\"{\"\"a\"\":1}\0}}}\"\n", 24),
       "udfrun: error: <stdin>:2:1: column 'j' (json): invalid JSON: "},
      // The whole value is shown, NUL escaped, not cut short at it.
      {"nul in a number", std::string("a:int\n12\0 3\n", 13),
       "udfrun: error: <stdin>:2:1: column 'a' (int): '12\\x00 3' is not a whole number"},
      {"plus minus int", "a:int\n+-5\n", "udfrun: error: <stdin>:2:1: column 'a' (int): '+-5' is not a whole number"},
      {"plus minus double", "a:double\n+-2.5\n", "udfrun: error: <stdin>:2:1: column 'a' (double): '+-2.5' is not a "
                                                  "number"},
      {"plus minus timestamp", "a:timestamp\n+-5\n", "udfrun: error: <stdin>:2:1: column 'a' (timestamp): '+-5' is "
                                                      "not a timestamp"},
      {"duplicate column", "a:int,b:int,a:double\n", "udfrun: error: <stdin>:1:13: column name 'a' is used twice "
                                                     "(also column 1); names must differ"},
      // 512 levels are the limit, and the message says so.
      {"json 513 levels", "j:json\n" + std::string(513, '[') + std::string(513, ']') + "\n",
       "udfrun: error: <stdin>:2:1: column 'j' (json): JSON nested deeper than 512 levels"},
      {"json 513 levels holding a value", "j:json\n" + std::string(513, '[') + "1" + std::string(513, ']') + "\n",
       "udfrun: error: <stdin>:2:1: column 'j' (json): JSON nested deeper than 512 levels"},
      {"json trailing text", "j:json\n\"{}x\"\n", "udfrun: error: <stdin>:2:1: column 'j' (json): invalid JSON: "},
      {"json single quotes", "j:json\n'a'\n", "udfrun: error: <stdin>:2:1: column 'j' (json): invalid JSON: "},
      {"json leading zero", "j:json\n01\n", "udfrun: error: <stdin>:2:1: column 'j' (json): invalid JSON: "},
      {"json bad escape", "j:json\n\"\"\"\\x\"\"\"\n", "udfrun: error: <stdin>:2:1: column 'j' (json): invalid JSON: "},
      {"json empty", "a:int,j:json\n1,\"\"\n", "udfrun: error: <stdin>:2:3: column 'j' (json): invalid JSON: "},
      {"truncated gzip", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10),
       "udfrun: error: <stdin>: gzip data is truncated"},
  };
  for (const Case &c : cases) {
    CommandRun r = runWith(quietRun(UDF1_DUP_PATH), c.input);
    EXPECT_EQ(r.status, udfhost::kExitBadInput) << c.name << ": " << r.err;
    EXPECT_EQ(r.err.find('\0'), std::string::npos) << c.name;
    std::string firstLine = r.err.substr(0, r.err.find('\n'));
    EXPECT_EQ(firstLine.substr(0, c.message.size()), c.message) << c.name;
  }
}

TEST(RunCommand, ThreadsWorkersAndBlockSizesGiveTheSerialOutput) {
  // udf_no_pause: the same rows as udf1_dup, without a pause per block.
  std::string input = manyRows(3000);
  const Cut cuts[] = {
      {"--threads 4 --block-rows 97", 4, 97},
      {"--threads 3 --block-rows 1 --workers 5", 3, 1, 5},
      {"--threads 8 --workers 2", 8, udfrun::kDefaultBlockRows, 2},
      {"--block-rows 3000 --workers 16", 0, 3000, 16},
      {"--block-rows 7 --workers 16", 0, 7, 16},
  };
  for (const char *format : {"csv", "jsonl", "table"}) {
    CommandRun serial = runWith(kSerial.applied(quietRun(NO_PAUSE_PATH, format)), input);
    ASSERT_EQ(serial.status, udfhost::kExitOk) << serial.err;
    for (const Cut &cut : cuts) {
      udfrun::RunOptions options = cut.applied(quietRun(NO_PAUSE_PATH, format));
      options.check = true;
      CommandRun parallel = runWith(options, input);
      EXPECT_EQ(parallel.status, udfhost::kExitOk) << parallel.err;
      EXPECT_TRUE(parallel.out == serial.out) << format << " " << cut.name;
    }
  }
}

// The output kept from before the calls ran at once and rows were copied
// from the input: every fixture, every format that reads values back, every
// way of cutting and calling the blocks gives those bytes.
TEST(RunCommand, FixturesGiveTheirKeptOutputHoweverTheRunIsCut) {
  const Cut cuts[] = {
      {"(defaults)"},
      kSerial,
      {"--threads 3 --block-rows 1", 3, 1},
      {"--threads 16 --block-rows 7 --workers 2", 16, 7, 2},
      {"--no-isolate --threads 4 --block-rows 50", 4, 50, 0, false},
  };
  for (const std::string fixture : {"all_types", "text_forms", "readings", "sensors"}) {
    std::string input = fixture == "sensors" ? EXAMPLES_DIR "/sensors.csv" : kFixtures + "/" + fixture + ".csv";
    for (const std::string format : {"csv", "jsonl"}) {
      std::string expected = slurp(kFixtures + "/expected/" + fixture + "." + format);
      ASSERT_FALSE(expected.empty()) << fixture << "." << format;
      for (const Cut &cut : cuts) {
        // Rows are copied only into CSV: JSON Lines needs no second cut.
        if (format == "jsonl" && &cut != &cuts[0] && &cut != &cuts[1]) continue;
        udfrun::RunOptions options = cut.applied(quietRun(NO_PAUSE_PATH, format));
        options.inputPath = input;
        CommandRun r = runWith(options);
        ASSERT_EQ(r.status, udfhost::kExitOk) << r.err;
        EXPECT_TRUE(r.out == expected) << fixture << "." << format << " with " << cut.name;
      }
    }
  }
}

TEST(RunCommand, FidelityRoundTrips) {
  // Each input, and the CSV output udfrun must write for it (header aside).
  struct Case {
    const char *name;
    std::string input;
    std::string rows;
    bool lineWise = true;  // false: a value spans lines, so compare no lines
  } cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF" "a:int\n1\n", "1,2\n"},
      {"byte-order mark before a quoted header", "\xEF\xBB\xBF\"a:int\"\n1\n", "1,2\n"},
      {"cr-only line ends", "a:int\r1\r\r2\r", "1,2\n2,2\n"},
      {"crlf line ends", "a:int\r\n1\r\n2", "1,2\n2,2\n"},
      // Arguments show as the function received them.
      {"integer text", "a:bigint\n+007\n", "7,2\n"},
      {"json stored compact", "j:json\n\"{ \"\"a\"\" : [ 1 , 2 ] }\"\n", "\"{\"\"a\"\":[1,2]}\",2\n"},
      // A whole number too large for a bigint became a double, and says so.
      {"json number too large for bigint", "j:json\n18446744073709551616\n", "18446744073709551616.0,2\n"},
      {"json unsigned past bigint", "j:json\n9223372036854775808\n", "9223372036854775808.0,2\n"},
      {"json digits past a double", "j:json\n123456789012345678901234567890\n", "1.2345678901234568e+29,2\n"},
      {"json double", "j:json\n[2.50]\n", "[2.50],2\n"},
      {"json string", "j:json\n\"\"\"x\"\"\"\n", "\"\"\"x\"\"\",2\n"},
      {"json null", "j:json\nnull\n", "null,\n"},
      {"time with an offset", "t:timestamp\n2026-03-01T12:00:00+02:00\n", "2026-03-01T10:00:00.000Z,2\n"},
      // Outside years 0 to 9999 a time prints as its milliseconds.
      {"time past year 9999", "t:timestamp\n4611686018427387904\n", "4611686018427387904,2\n"},
      {"smallest time", "t:timestamp\n-9223372036854775808\n", "-9223372036854775808,2\n"},
      {"last of year 9999", "t:timestamp\n253402300799999\n", "9999-12-31T23:59:59.999Z,2\n"},
      {"first of year 10000", "t:timestamp\n253402300800000\n", "253402300800000,2\n"},
      {"first of year 0", "t:timestamp\n-62167219200000\n", "0000-01-01T00:00:00.000Z,2\n"},
      {"before year 0", "t:timestamp\n-62167219200001\n", "-62167219200001,2\n"},
      {"empty string and the word NULL", "s:varchar\n\"\"\n\"NULL\"\nNULL\n", "\"\",2\n\"NULL\",2\n,\n"},
      // Spaces around the word NULL do not make it a value, in any column,
      // as in a case file; quoted, it is text.
      {"NULL with spaces around", "a:int,d:double,s:varchar,j:json\n NULL , NULL,\tNULL ,NULL  \n7, 1.5 ,\" NULL \",1\n",
       ",,,,\n7,1.5,\" NULL \",1,2\n"},
      {"line break in a value", "s:varchar\n\"a\nb\"\n", "\"a\nb\",2\n", false},
      // -0 is the whole number 0, for unsigned types too.
      {"minus zero unsigned", "a:uint,b:utinyint,c:usmallint,d:ubigint,e:int\n-0,-00,-0,-000,-0\n", "0,0,0,0,0,2\n"},
      // Too small for the type: the nearest value, as the json type reads it.
      {"float underflow", "d:double,f:float,g:double\n1e-400,-1e-50,2e-310\n", "0,-0,2e-310,2\n"},
      {"json underflow", "j:json\n-1e-400\n", "-0.0,2\n"},
      {"time offset in hours", "t:timestamp\n2026-03-01T12:00:00+02\n", "2026-03-01T10:00:00.000Z,2\n"},
      {"time without seconds", "t:timestamp\n2026-03-01T12:05-01:30\n", "2026-03-01T13:35:00.000Z,2\n"},
      {"lower-case t and z", "t:timestamp\n2026-03-01t12:00:00.5z\n", "2026-03-01T12:00:00.500Z,2\n"},
      {"date alone", "t:timestamp\n2026-03-01\n", "2026-03-01T00:00:00.000Z,2\n"},
      // The header's names read back too (the header checks are below).
      {"column named like the function", "udf1_dup:int\n5\n", "5,2\n"},
      {"first name starting with U+FEFF", "\xEF\xBB\xBF\"\xEF\xBB\xBF" "a:int\"\n1\n", "1,2\n"},
      {"json string of 16383 characters", "j:json\n\"\"\"" + std::string(16383, 'x') + "\"\"\"\n",
       "\"\"\"" + std::string(16383, 'x') + "\"\"\",2\n"},
  };
  for (const Case &c : cases) {
    CommandRun r = runWith(quietRun(UDF1_DUP_PATH), c.input);
    ASSERT_EQ(r.status, udfhost::kExitOk) << c.name << ": " << r.err;
    std::string rows = r.out.substr(r.out.find('\n') + 1);
    EXPECT_EQ(rows, c.rows) << c.name;
    // What was written reads back to the same rows.
    CommandRun again = runWith(quietRun(UDF1_DUP_PATH), r.out);
    ASSERT_EQ(again.status, udfhost::kExitOk) << c.name << ": " << again.err;
    if (!c.lineWise) continue;
    std::vector<std::string> first = linesOf(rows), second = linesOf(again.out.substr(again.out.find('\n') + 1));
    ASSERT_EQ(first.size(), second.size()) << c.name;
    for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(second[i].rfind(first[i] + ",", 0), 0u) << c.name;
  }
}

TEST(RunCommand, CsvHeaderNamesReadBackAsTheyWere) {
  struct Case {
    const char *name;
    std::string input;
    std::string header;  // of the CSV output
  } cases[] = {
      {"function's name taken", "udf1_dup:int\n5\n", "udf1_dup:int,udf1_dup.result:int\n"},
      {"and its first other name", "udf1_dup:int,udf1_dup.result:int\n5,6\n",
       "udf1_dup:int,udf1_dup.result:int,udf1_dup.result2:int\n"},
      // Unquoted, the name's U+FEFF would read back as a byte-order mark.
      {"first name starting with U+FEFF", "\"\xEF\xBB\xBF" "a:int\",\xEF\xBB\xBF" "b:int\n1,2\n",
       "\"\xEF\xBB\xBF" "a:int\",\xEF\xBB\xBF" "b:int,udf1_dup:int\n"},
  };
  for (const Case &c : cases) {
    CommandRun r = runWith(quietRun(UDF1_DUP_PATH), c.input);
    ASSERT_EQ(r.status, udfhost::kExitOk) << c.name << ": " << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), c.header) << c.name;
    CommandRun again = runWith(quietRun(UDF1_DUP_PATH), r.out);
    ASSERT_EQ(again.status, udfhost::kExitOk) << c.name << ": " << again.err;
    EXPECT_EQ(again.out.substr(0, c.header.size() - 1), c.header.substr(0, c.header.size() - 1)) << c.name;
  }
}

}  // namespace
