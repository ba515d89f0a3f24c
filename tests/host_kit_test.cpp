// The parts of the host layer that UDF authors meet: status names, load
// errors that say why, the declared-width check and the in-process test API.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "subprocess.h"
#include "udfhost/checker.h"
#include "udfhost/elf.h"
#include "udfhost/exit_status.h"
#include "udfhost/worker_exit.h"
#include "udfhost/plugin.h"
#include "udfhost/status.h"
#include "udfhost/testing.h"
#include "values.h"

namespace {

using namespace udfhost::testing;

TEST(StatusName, NamesEveryCodeTheErrorHeaderDefines) {
  // Read from the header itself, so that a code added there without a name
  // here fails.
  std::istringstream header(slurp(ERROR_HEADER));
  int found = 0;
  for (std::string line; std::getline(header, line);) {
    char name[128];
    unsigned mod, code;
    if (std::sscanf(line.c_str(), "#define %127s VESK_DEF_ERROR_CODE(%i, %i)", name, &mod, &code) != 3) continue;
    char hex[16];
    std::snprintf(hex, sizeof(hex), "0x%08x", 0x80000000u | mod << 16 | code);
    int32_t status = static_cast<int32_t>(0x80000000u | mod << 16 | code);
    EXPECT_EQ(udfhost::statusName(status), std::string(name) + " (" + hex + ")");
    ++found;
  }
  EXPECT_GE(found, 3);
  EXPECT_EQ(udfhost::statusName(TSDB_CODE_SUCCESS), "TSDB_CODE_SUCCESS (0)");
  EXPECT_EQ(udfhost::statusName(TSDB_CODE_UDF_INVALID_VALUE), "TSDB_CODE_UDF_INVALID_VALUE (0x80002902)");
  EXPECT_EQ(udfhost::statusName(-5), "0xfffffffb");
  EXPECT_EQ(udfhost::statusName(static_cast<int32_t>(0x8000ffffu)), "0x8000ffff");
  EXPECT_EQ(udfhost::statusName(7), "7");
}

// A copy of udf1_dup whose header claims another machine.
std::string pluginFor(uint16_t machine, const std::string &name) {
  std::string bytes = slurp(UDF1_DUP_PATH);
  bytes[18] = static_cast<char>(machine & 0xFF);
  bytes[19] = static_cast<char>(machine >> 8);
  std::string path = ::testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

TEST(PluginLoad, AWrongMachineIsNamedAsSuch) {
  std::string path = pluginFor(183, "libudf1_dup_aarch64.so");  // EM_AARCH64
  try {
    udfhost::Plugin plugin(path, "udf1_dup");
    FAIL() << "loaded";
  } catch (const udfhost::PluginError &e) {
    EXPECT_EQ(std::string(e.what()), path + ": cannot load plug-in: is built for aarch64 (64-bit), but this process "
                                            "runs on x86-64 (64-bit); rebuild the plug-in for this machine");
  }
  std::remove(path.c_str());
}

TEST(PluginLoad, ATextFileIsNotALibrary) {
  std::string path = ::testing::TempDir() + "libnot_elf.so";
  std::ofstream(path) << "int main() {}\n";
  try {
    udfhost::Plugin plugin(path, "not_elf");
    FAIL() << "loaded";
  } catch (const udfhost::PluginError &e) {
    EXPECT_EQ(std::string(e.what()).rfind(path + ": cannot load plug-in: is not a shared library (no ELF header): ", 0),
              0u)
        << e.what();
  }
  std::remove(path.c_str());
}

#ifdef OVERFLOWS_PATH
TEST(PluginLoad, ASanitizedPluginIsRefusedBeforeItCanAbortTheProcess) {
  std::vector<std::string> missing = udfhost::missingSanitizerRuntimes(OVERFLOWS_PATH);
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].rfind("libasan.so.", 0), 0u) << missing[0];
  try {
    udfhost::Plugin plugin(OVERFLOWS_PATH, "udf_overflows");
    FAIL() << "loaded";
  } catch (const udfhost::PluginError &e) {
    EXPECT_EQ(std::string(e.what()), std::string(OVERFLOWS_PATH) +
                                         ": cannot load plug-in: it is built with a sanitizer whose runtime this "
                                         "process lacks; run the process with LD_PRELOAD=" + missing[0] +
                                         " (udfrun does so by itself)");
  }
}
#endif

TEST(PluginLoad, ReadsWhatAPluginNeeds) {
  std::optional<udfhost::ElfInfo> info = udfhost::readElfInfo(UDF1_DUP_PATH);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->machine, udfhost::hostMachine());
  // libc, or under the sanitizer presets the sanitizer's runtime, which this
  // test process has loaded already.
  ASSERT_FALSE(info->needed.empty());
  for (const std::string &lib : info->needed) {
    EXPECT_TRUE(lib == "libc.so.6" || lib.find("san.so") != std::string::npos) << lib;
  }
  EXPECT_TRUE(udfhost::missingSanitizerRuntimes(UDF1_DUP_PATH).empty());
  EXPECT_FALSE(udfhost::readElfInfo(ERROR_HEADER).has_value());
  EXPECT_FALSE(udfhost::readElfInfo("/nonexistent").has_value());
}

TEST(DeclaredWidth, AValueWiderThanTheColumnDeclaresIsReported) {
  struct Case {
    Type type;
    std::string value;
    std::string message;  // empty: no violation
  };
  const Case cases[] = {
      {varchar(4), "abcd", ""},
      {varchar(4), "abcde", "the value is 5 bytes long, wider than the column's declared 4 bytes (bytes 6)"},
      {nchar(2), "\u00e9\u00e9", ""},
      {nchar(2), "abc", "the value is 3 characters long, wider than the column's declared 2 characters (bytes 10)"},
      {geometry(1), std::string("\x01\x02", 2), "the value is 2 bytes long, wider than the column's declared 1 bytes (bytes 3)"},
      {type(TSDB_DATA_TYPE_VARCHAR), std::string(300, 'x'), ""},  // bytes 0 declares nothing
  };
  for (const Case &k : cases) {
    // Built wide, then declared narrow: as a plug-in would leave it.
    udfhost::Column c = column(type(k.type.code), {k.value});
    c->colMeta.bytes = k.type.bytes;
    std::vector<udfhost::Violation> v = udfhost::checkDeclaredWidth(*c.get());
    if (k.message.empty()) {
      EXPECT_TRUE(v.empty()) << k.value;
    } else {
      ASSERT_EQ(v.size(), 1u) << k.value;
      EXPECT_EQ(v[0].row, 0);
      EXPECT_EQ(v[0].kind, udfhost::Violation::Kind::kContract);
      EXPECT_EQ(v[0].message, k.message);
    }
  }
}

// A function of our own, called through a function pointer: the length of
// a VARCHAR argument into an INT result, with a bug on request.
int32_t lengthOf(SUdfDataBlock *block, SUdfColumn *result) {
  const SUdfColumn *arg = block->udfCols[0];
  for (int32_t i = 0; i < block->numOfRows; ++i) {
    if (udfColDataIsNull(arg, i)) {
      udfColDataSetNull(result, i);
      continue;
    }
    int32_t n = varDataLen(udfColDataGetData(arg, i));
    if (udfColDataSet(result, static_cast<uint32_t>(i), reinterpret_cast<const char *>(&n), false) != 0) {
      return TSDB_CODE_OUT_OF_MEMORY;
    }
  }
  result->colData.numOfRows = block->numOfRows;
  return TSDB_CODE_SUCCESS;
}

int32_t forgetsRows(SUdfDataBlock *, SUdfColumn *) { return TSDB_CODE_SUCCESS; }
int32_t refuses(SUdfDataBlock *, SUdfColumn *) { return TSDB_CODE_UDF_INVALID_VALUE; }

TEST(TestingApi, CallsAFunctionPointerAndReadsTheResultBack) {
  Block args = block(column(varchar(8), {"abc", kNull, "", "12345678"}));
  CallResult r = call(&lengthOf, args, type(TSDB_DATA_TYPE_INT));
  EXPECT_TRUE(r.ok()) << r.describe();
  EXPECT_EQ(r.values(), (std::vector<Value>{3, kNull, 0, 8}));
  EXPECT_EQ(args.columns()[0]->colMeta.bytes, 10);  // varchar(8): 8 + the prefix

  CallResult none = call(&forgetsRows, args, type(TSDB_DATA_TYPE_INT));
  EXPECT_FALSE(none.ok());
  EXPECT_EQ(none.describe(),
            "returned TSDB_CODE_SUCCESS (0); the result column:\n  column: numOfRows is 0, the block has 4 rows");

  CallResult failed = call(&refuses, args, type(TSDB_DATA_TYPE_INT));
  EXPECT_EQ(failed.status, TSDB_CODE_UDF_INVALID_VALUE);
  EXPECT_EQ(failed.describe(), "returned TSDB_CODE_UDF_INVALID_VALUE (0x80002902)");
}

// 2 in every row, null arguments or not: right for a function that is not
// strict (a coalesce), wrong for one that is.
int32_t ignoresNulls(SUdfDataBlock *block, SUdfColumn *result) {
  int32_t two = 2;
  for (int32_t i = 0; i < block->numOfRows; ++i) {
    if (udfColDataSet(result, static_cast<uint32_t>(i), reinterpret_cast<const char *>(&two), false) != 0) {
      return TSDB_CODE_OUT_OF_MEMORY;
    }
  }
  result->colData.numOfRows = block->numOfRows;
  return TSDB_CODE_SUCCESS;
}

int32_t clearsArgumentNulls(SUdfDataBlock *block, SUdfColumn *result) {
  block->udfCols[0]->hasNull = false;
  return ignoresNulls(block, result);
}

TEST(TestingApi, EachCallerStatesWhatTheFunctionIsHeldTo) {
  Block args = block(column(type(TSDB_DATA_TYPE_INT), {1, kNull}));
  EXPECT_TRUE(call(&ignoresNulls, args, type(TSDB_DATA_TYPE_INT), kNonStrictFunction).ok());
  CallResult strict = call(&ignoresNulls, args, type(TSDB_DATA_TYPE_INT), kStrictFunction);
  EXPECT_EQ(strict.describe(), "returned TSDB_CODE_SUCCESS (0); the result column:\n"
                               "  row 1: argument 1 is null but the result is not");
  // Arguments are the host's: a change shows whatever the rules.
  CallResult tampers = call(&clearsArgumentNulls, args, type(TSDB_DATA_TYPE_INT), kNonStrictFunction);
  EXPECT_FALSE(tampers.ok());
  EXPECT_NE(tampers.describe().find("argument 1: the call changed hasNull from 1 to 0"), std::string::npos)
      << tampers.describe();
}

TEST(Verdict, AWorkersOwnExitIsNamedAndOutOfMemoryHasOneStatus) {
  udfhost::CallOutcome own;
  own.ending = udfhost::CallOutcome::Ending::kExit;
  own.exitStatus = udfhost::kWorkerNoMemoryForColumns;
  EXPECT_EQ(udfhost::describeEnding(own, "f"),
            "the worker running f ran out of memory for the argument column pointers (its own exit status 93, not "
            "the function's)");
  udfhost::Block none(0, {});
  udfhost::Column result(TSDB_DATA_TYPE_INT, 4);
  udfhost::JudgeRules rules(udfhost::Contract::kScalar, udfhost::Nulls::kAny, udfhost::Widths::kDeclared);
  EXPECT_EQ(udfhost::exitStatusFor(udfhost::judge(own, *none.get(), *result.get(), udfhost::ResultBefore(*result.get()), rules)),
            udfhost::kExitOutOfMemory);
  udfhost::CallOutcome exited = own;
  exited.exitStatus = 0;  // the function's exit(0)
  EXPECT_EQ(udfhost::describeEnding(exited, "f"), "the worker running f exited with status 0");
  EXPECT_EQ(udfhost::exitStatusFor(udfhost::judge(exited, *none.get(), *result.get(), udfhost::ResultBefore(*result.get()), rules)),
            udfhost::kExitCrashed);
  udfhost::CallOutcome copy;
  copy.status = TSDB_CODE_OUT_OF_MEMORY;
  copy.hostOutOfMemory = true;
  EXPECT_EQ(udfhost::exitStatusFor(udfhost::judge(copy, *none.get(), *result.get(), udfhost::ResultBefore(*result.get()), rules)),
            udfhost::kExitOutOfMemory);
  copy.hostOutOfMemory = false;  // the function's own refusal
  EXPECT_EQ(udfhost::exitStatusFor(udfhost::judge(copy, *none.get(), *result.get(), udfhost::ResultBefore(*result.get()), rules)),
            udfhost::kExitPluginFailed);
}

TEST(ExitStatuses, TheDocsShowTheTable) {
  std::string table = "| status | meaning |\n|---|---|\n";
  for (const udfhost::ExitStatusRow &row : udfhost::kExitStatuses) {
    table += std::string("| ") + row.shown + " | " + row.meaning + " |\n";
  }
  EXPECT_NE(slurp(UDFRUN_DOC).find(table), std::string::npos) << "docs/udfrun.md should hold:\n" << table;
}

TEST(ExitStatuses, TheWorstOfSeveralFailuresIsTold) {
  using namespace udfhost;
  // A worker that ended, then memory, then a broken contract, then a failed call.
  const int worstFirst[] = {kExitCrashed, kExitOutOfMemory, kExitCheckFailed, kExitPluginFailed, kExitOk};
  for (size_t i = 0; i + 1 < std::size(worstFirst); ++i) {
    EXPECT_EQ(moreSevere(worstFirst[i + 1], worstFirst[i]), worstFirst[i]);
    EXPECT_EQ(moreSevere(worstFirst[i], worstFirst[i + 1]), worstFirst[i]);
  }
  // What is no failure of a call keeps its place: the first one told.
  EXPECT_EQ(moreSevere(kExitBadInput, kExitOk), kExitBadInput);
  EXPECT_EQ(moreSevere(kExitBadInput, kExitPluginFailed), kExitPluginFailed);
  EXPECT_STREQ(exitStatusRow(143)->shown, "128 + N");
  EXPECT_EQ(exitStatusRow(42), nullptr);
}

TEST(TestingApi, CallsALoadedPlugin) {
  udfhost::Plugin plugin = load(UDF1_DUP_PATH);
  ASSERT_EQ(plugin.init(), TSDB_CODE_SUCCESS);
  Block args = block(column(type(TSDB_DATA_TYPE_DOUBLE), {1.5, kNull}),
                     column(type(TSDB_DATA_TYPE_JSON), {kJsonNull, int64_t{4}}));
  CallResult r = call(plugin, args, type(TSDB_DATA_TYPE_INT));
  EXPECT_TRUE(r.ok()) << r.describe();
  EXPECT_EQ(r.values(), (std::vector<Value>{kNull, kNull}));
  Block noArgs = block(3);
  EXPECT_EQ(call(plugin, noArgs, type(TSDB_DATA_TYPE_SMALLINT)).values(), (std::vector<Value>{2, 2, 2}));
  EXPECT_EQ(plugin.destroy(), TSDB_CODE_SUCCESS);
}

TEST(TestingApi, AlsoCallsIntoAPreSizedResultColumn) {
  Block args = block(column(type(TSDB_DATA_TYPE_INT), {1, 2, 3, 4, 5}));
  struct Planted {
    const char *path;
    const char *relied;
  };
  for (Planted p : {Planted{NEVER_SETS_ROWS_PATH, "numOfRows stays 30: the function never sets"},
                    Planted{KEEPS_NULL_FLAGS_PATH, "without clearing the row's null flag"}}) {
    SCOPED_TRACE(p.path);
    Plugin plugin = load(p.path);
    CallResult r = call(plugin, args, type(TSDB_DATA_TYPE_INT));
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.describe().find(p.relied), std::string::npos) << r.describe();
    // What it gave into the empty column is right, and is what comes back.
    EXPECT_EQ(r.values(), (std::vector<Value>{2, 2, 2, 2, 2}));
  }
  Plugin sound = load(UDF1_DUP_PATH);
  EXPECT_TRUE(call(sound, args, type(TSDB_DATA_TYPE_INT)).ok());
}

TEST(TestingApi, ValuesRoundTripThroughEveryType) {
  struct Case {
    Type type;
    std::vector<Value> values;
  };
  const Case cases[] = {
      {type(TSDB_DATA_TYPE_BOOL), {true, false, kNull}},
      {type(TSDB_DATA_TYPE_TINYINT), {-128, 127}},
      {type(TSDB_DATA_TYPE_USMALLINT), {0, 65535}},
      {type(TSDB_DATA_TYPE_BIGINT), {INT64_MIN, INT64_MAX}},
      {type(TSDB_DATA_TYPE_UBIGINT), {0, uint64_t{UINT64_MAX}}},
      {type(TSDB_DATA_TYPE_TIMESTAMP), {1767225600000}},
      {type(TSDB_DATA_TYPE_FLOAT), {0.5, -2.0}},
      {type(TSDB_DATA_TYPE_DOUBLE), {0.1, kNull}},
      {varchar(3), {"abc", std::string("\0\1", 2)}},
      {nchar(3), {"h\u00e9\U0001F600", ""}},
      {geometry(4), {std::string("\x01\x01\x00\x00", 4)}},
      {type(TSDB_DATA_TYPE_JSON), {kJsonNull, true, int64_t{-3}, 2.5, "\u00e9", kNull}},
      {fixed(TSDB_DATA_TYPE_DECIMAL, 4), {std::string("\x01\x02\x00\x00", 4)}},
      {type(TSDB_DATA_TYPE_NULL), {kNull, kNull}},
  };
  for (const Case &k : cases) {
    udfhost::Column c = column(k.type, k.values);
    EXPECT_EQ(values(*c.get()), k.values) << "type " << k.type.code;
  }
}

TEST(TestingApi, RefusesValuesThatDoNotFitWithTheRow) {
  struct Case {
    Type type;
    Value value;
    std::string message;
  };
  const Case cases[] = {
      {type(TSDB_DATA_TYPE_TINYINT), 128, "row 1: 128 is out of range for a TINYINT column"},
      {type(TSDB_DATA_TYPE_UINT), -1, "row 1: -1 is out of range for a UINT column"},
      {type(TSDB_DATA_TYPE_INT), "7", "row 1: \"7\" is not a whole number for a INT column"},
      {varchar(2), "abc", "row 1: a value of 3 content bytes is wider than the column's declared width (bytes 4)"},
      {nchar(2), "\xff", "'\xff' is not valid UTF-8"},
      {nchar(2), "\xc0\xaf", "'\xc0\xaf' is not valid UTF-8"},  // an overlong '/'
      {nchar(2), "\xe9", "'\xe9' is not valid UTF-8"},          // cut short
      {type(TSDB_DATA_TYPE_NULL), 1, "row 1: a NULL column holds only nulls"},
  };
  for (const Case &k : cases) {
    try {
      column(k.type, {kNull, k.value});
      ADD_FAILURE() << "accepted " << k.value;
    } catch (const std::invalid_argument &e) {
      EXPECT_EQ(std::string(e.what()), k.message);
    }
  }
  EXPECT_THROW(block(column(type(TSDB_DATA_TYPE_INT), {1}), column(type(TSDB_DATA_TYPE_INT), {})),
               std::invalid_argument);
}

}  // namespace
