// Case files: JSON written as it stands, expected values read once in the
// result's type, and expected and got shown in one form.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "commands/cases/cases.h"
#include "commands/cases/test.h"
#include "commands_in_process.h"
#include "typed_column.h"
#include "udfhost/exit_status.h"
#include "values/values.h"

namespace {

using udfrun::Case;
using udfrun::CaseGroup;
using udfrun::InputError;

const Case &onlyCase(const std::vector<CaseGroup> &groups) {
  EXPECT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups.at(0).cases.size(), 1u);
  return groups.at(0).cases.at(0);
}

TEST(CaseFile, JsonArgumentsAreReadAsTheyStand) {
  // Each line: the JSON argument as written, and the value the plug-in gets.
  const std::vector<std::pair<std::string, std::string>> table = {
      {R"("a")", R"("a")"},
      {R"({"k\"q":5})", R"({"k\"q":5})"},
      {R"([1, {"a": "x,y"}])", R"([1,{"a":"x,y"}])"},
      {R"({"h":"# not a comment"})", R"({"h":"# not a comment"})"},
      {R"("=> inside")", R"("=> inside")"},
      {R"("\\")", R"("\\")"},
      {"null", "null"},
  };
  for (const auto &[written, stored] : table) {
    SCOPED_TRACE(written);
    std::string text = "args j:json, n:int\n" + written + ", 7 => 2   # a comment\n";
    std::vector<CaseGroup> groups = udfrun::parseCases(text);
    const Case &c = onlyCase(groups);
    ASSERT_EQ(c.arguments.size(), 2u);
    EXPECT_EQ(c.arguments[0].shown(), written);
    EXPECT_EQ(c.arguments[1].text, "7");
    udfhost::Block block = udfrun::caseBlock(groups[0]);
    const SUdfColumn &column = *block.get()->udfCols[0];
    if (written == "null") {
      EXPECT_EQ(udfrun::shownValue(column, 0), "null");
    } else {
      EXPECT_EQ(udfrun::valueText(column, 0), stored);
    }
  }
}

TEST(CaseFile, JsonResultsAreReadAsTheyStandAndTheJsonNullIsAValue) {
  struct Row {
    const char *expected;  // as written after =>
    const char *got;       // the result row, as JSON text; nullptr: a null row
    bool matches;
  };
  const Row table[] = {
      {R"("a")", R"("a")", true},
      {R"("a")", R"("b")", false},
      {R"({"k\"q":5})", R"({"k\"q":5})", true},
      // An object and a string holding its text are the same bytes.
      {R"({"a":1})", R"("{\"a\":1}")", true},
      {"null", "null", true},
      {"null", nullptr, false},
      {"NULL", "null", true},  // the helpers read the JSON null as null
      {"NULL", nullptr, true},
      {"0", "null", false},
  };
  for (const Row &r : table) {
    SCOPED_TRACE(std::string(r.expected) + " against " + (r.got ? r.got : "a null row"));
    std::vector<CaseGroup> groups = udfrun::parseCases(std::string("args\nresult json\n => ") + r.expected + "\n");
    const Case &c = onlyCase(groups);
    udfhost::Column got = oneRowColumn("json", r.got);
    EXPECT_EQ(udfrun::resultMatches(groups[0], c, *got.get(), 0), r.matches);
  }
}

TEST(CaseFile, ExpectedAndGotAreShownInOneForm) {
  struct Row {
    const char *type;
    const char *expected;  // as written after =>
    const char *shown;     // what a result holding it shows
  };
  const Row table[] = {
      {"timestamp", "2000", "1970-01-01T00:00:02.000Z"},
      {"timestamp", "1970-01-01T01:00:00+01:00", "1970-01-01T00:00:00.000Z"},
      {"double", "2.50", "2.5"},
      {"int", "+007", "7"},
      {"varchar(8)", R"("a, b")", R"("a, b")"},
      {"varchar(8)", R"("NULL")", R"("NULL")"},
      {"varchar(8)", R"("")", R"("")"},
      {"varchar(8)", R"(" x")", R"(" x")"},
      {"varchar(8)", "plain", "plain"},
      {"nchar(4)", "Zé", "Zé"},
      {"json", R"({ "a" : 1 })", R"({"a":1})"},
      {"json", "null", "null"},
      {"int", "NULL", "NULL"},
  };
  for (const Row &r : table) {
    SCOPED_TRACE(std::string(r.type) + " " + r.expected);
    std::vector<CaseGroup> groups =
        udfrun::parseCases(std::string("args\nresult ") + r.type + "\n => " + r.expected + "\n");
    const Case &c = onlyCase(groups);
    EXPECT_EQ(udfrun::shownExpected(c), r.shown);
    if (c.expectedValue) {
      EXPECT_EQ(udfrun::shownValue(*c.expectedValue->get(), 0), r.shown);
    }
  }
  // The got side of the first row: the same text for the same value.
  udfhost::Column got = oneRowColumn("timestamp", "2000");
  EXPECT_EQ(udfrun::shownValue(*got.get(), 0), "1970-01-01T00:00:02.000Z");
}

TEST(CaseFile, AValueWiderThanTheResultTypeIsACaseThatFails) {
  const std::vector<std::pair<std::string, std::string>> wide = {
      {"varchar(4)", "hello"}, {"nchar(2)", "abc"}, {"varbinary(2)", "0x010203"}, {"geometry(1)", "0x0102"}};
  for (const auto &[type, value] : wide) {
    SCOPED_TRACE(type + " " + value);
    std::vector<CaseGroup> groups = udfrun::parseCases("args\nresult " + type + "\n => " + value + "\n");
    const Case &c = onlyCase(groups);
    EXPECT_FALSE(c.tooWide.empty());
    EXPECT_NE(udfrun::shownExpected(c).find(type), std::string::npos) << udfrun::shownExpected(c);
    // No row of the declared type can match it, not even its cut-down form.
    udfhost::Column cut = oneRowColumn(type, type == "varchar(4)" ? "hell" : nullptr);
    EXPECT_FALSE(udfrun::resultMatches(groups[0], c, *cut.get(), 0));
  }
  std::vector<CaseGroup> fits = udfrun::parseCases("args\nresult varchar(4)\n => hell\n");
  EXPECT_TRUE(onlyCase(fits).tooWide.empty());
}

TEST(CaseFile, AValueItsTypeCannotHoldIsAMistakeWithItsPlace) {
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"int", "abc"}, {"int", "2147483648"}, {"json", "{\"a\":}"}, {"varbinary(2)", "0xzz"}, {"bool", "maybe"}};
  for (const auto &[type, value] : bad) {
    SCOPED_TRACE(type + " " + value);
    try {
      udfrun::parseCases("args x:int\nresult " + type + "\n1 => " + value + "\n");
      ADD_FAILURE() << "accepted";
    } catch (const InputError &e) {
      EXPECT_EQ(e.where().line, 3);
      EXPECT_EQ(e.where().column, 6);
      EXPECT_NE(std::string(e.what()).find("expected result (" + type + ")"), std::string::npos) << e.what();
    }
  }
}

TEST(CaseFile, MistakesInJsonFieldsHaveTheirPlace) {
  struct Row {
    const char *text;
    const char *message;
  };
  const Row table[] = {
      {"args n:int, j:json\n1, \"a => 2\n", "an unclosed quote inside the field"},
      {"args n:int, j:json\n1, {\"k\\\"q\": 5 => 2\n", "an unclosed bracket in the field"},
      // The earlier CSV-quoted form is recognised, with the JSON it stands for.
      {"args n:int, j:json\n1, \"{\"\"k\"\":[1,2]}\" => 2\n",
       "a JSON value in the earlier CSV-quoted form, with doubled quotes; write the JSON as it stands: {\"k\":[1,2]}"},
  };
  for (const Row &r : table) {
    SCOPED_TRACE(r.text);
    try {
      udfrun::parseCases(r.text);
      ADD_FAILURE() << "accepted";
    } catch (const InputError &e) {
      EXPECT_EQ(e.where().line, 2);
      EXPECT_EQ(e.where().column, 4);
      EXPECT_STREQ(e.what(), r.message);
    }
  }
}

TEST(CaseFile, ALeadingByteOrderMarkIsSkippedAndSpacesBesideAColonAreShownWhereTheyAre) {
  std::vector<udfrun::CaseGroup> groups = udfrun::parseCases("\xEF\xBB\xBF" "args x:int\n1 => 2\n");
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].cases.size(), 1u);
  try {
    udfrun::parseCases("args x:double, lo :double\n");
    ADD_FAILURE() << "accepted";
  } catch (const InputError &e) {
    EXPECT_EQ(e.where().column, 18);
    EXPECT_NE(std::string(e.what()).find("a space before the colon in 'lo :double'"), std::string::npos) << e.what();
  }
}

TEST(CaseFile, AFileThatCannotBeReadSaysWhy) {
  try {
    udfrun::readCaseFile("/nonexistent/x.cases");
    ADD_FAILURE();
  } catch (const InputError &e) {
    EXPECT_STREQ(e.what(), "cannot open case file: No such file or directory");
  }
  try {
    udfrun::readCaseFile(P_tmpdir);
    ADD_FAILURE();
  } catch (const InputError &e) {
    EXPECT_STREQ(e.what(), "cannot read case file: Is a directory");
  }
}

std::string scratchFile(const std::string &tag, const std::string &text) {
  std::string path = std::string(P_tmpdir) + "/udfrun-cases-" + tag + "-" + std::to_string(getpid()) + ".cases";
  std::ofstream(path) << text;
  return path;
}

TEST(UdfrunTestCommand, AnUnreadableFileIsBadInputThatSaysWhy) {
  CommandRun r = testWith(UDF1_DUP_PATH, P_tmpdir);
  EXPECT_EQ(r.status, udfhost::kExitBadInput);
  EXPECT_EQ(r.err, std::string("udfrun: error: ") + P_tmpdir + ": cannot read case file: Is a directory\n");
}

TEST(UdfrunTestCommand, AnExpectedValueTooWideFailsItsCaseAndTheRestRun) {
  std::string path = scratchFile("wide", "args x:int\nresult tinyint\n1 => 2\n1 => 300\n");
  CommandRun r = testWith(UDF1_DUP_PATH, path);
  // 300 is no tinyint at all: a mistake in the file, found before any call.
  EXPECT_EQ(r.status, udfhost::kExitBadInput) << r.out << r.err;
  EXPECT_NE(r.err.find(path + ":4:6: expected result (tinyint)"), std::string::npos) << r.err;

  std::ofstream(path) << "args x:int\nresult varchar(1)\n1 => ab\nresult int\n1 => 2\n";
  r = testWith(UDF1_DUP_PATH, path);
  EXPECT_EQ(r.status, udfhost::kExitTestFailed) << r.out << r.err;
  EXPECT_NE(r.out.find(path + ":3: udf1_dup(1): expected ab (value is too long for varchar(1)"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(": 2 cases, 1 failed\n"), std::string::npos) << r.out;
  std::remove(path.c_str());
}

TEST(UdfrunTestCommand, ARefusedResultTypeSaysWhatSetsIt) {
  std::string path = scratchFile("result", "args x:double\n4 => 2\n");
  CommandRun r = testWith(HALF_PATH, path);
  EXPECT_EQ(r.status, udfhost::kExitTestFailed) << r.out << r.err;
  EXPECT_NE(r.out.find(path + ":2: udf_half returned TSDB_CODE_UDF_INVALID_OUTPUT_TYPE (0x80002901) on the call of "
                              "line 2; expected results\n" +
                       path + ":2: the result type was int, the default: a `result TYPE` line sets the type the "
                              "function returns\n"),
            std::string::npos)
      << r.out;
  // An expected value the default type cannot hold says so before any call.
  std::ofstream(path) << "args x:double\n1 => 0.5\n";
  r = testWith(HALF_PATH, path);
  EXPECT_EQ(r.status, udfhost::kExitBadInput) << r.out << r.err;
  EXPECT_NE(r.err.find(":2:6: expected result (int): '0.5' is not a whole number (int is the default; a `result TYPE` "
                       "line sets the type)\n"),
            std::string::npos)
      << r.err;
  std::ofstream(path) << "args x:double\nresult double\n1 => 0.5\n4 => 2\n";
  r = testWith(HALF_PATH, path);
  EXPECT_EQ(r.status, udfhost::kExitOk) << r.out << r.err;
  std::remove(path.c_str());
}

}  // namespace
