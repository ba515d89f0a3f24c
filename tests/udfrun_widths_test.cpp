// Declared widths in udfrun: varchar(N), nchar(N) and geometry(N) reach the
// plug-in in colMeta.bytes, and --check reports a result value wider than
// its column declares.
#include <gtest/gtest.h>

#include "subprocess.h"
#include "values/types.h"

namespace {

TEST(DeclaredWidth, TypesCarryTheWidestValuesWholeSize) {
  struct Case {
    const char *type;
    int32_t bytes;
  };
  const Case cases[] = {
      {"varchar(4)", 6},       // 4 bytes and the 2-byte prefix
      {"binary(1)", 3},
      {"nchar(4)", 18},        // 4 characters of 4 bytes, and the prefix
      {"geometry(21)", 23},
      {"varchar(65535)", 65537},
      {"varchar", 0},          // nothing declared
      {"nchar", 0},
      {"json", 0},
      {"int", 4},              // fixed widths are unchanged
  };
  for (const Case &k : cases) {
    EXPECT_EQ(udfrun::parseTypeSpec(k.type).bytes, k.bytes) << k.type;
  }
}

TEST(DeclaredWidth, ReachesThePluginInColMetaBytes) {
  ProcessResult r = runProcess({UDFRUN_PATH, "-q", "--format", "csv", ARG_BYTES_PATH}, "s:nchar(3)\nab\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "s:nchar(3),udf_arg_bytes:int\nab,14\n");
}

TEST(DeclaredWidth, CheckReportsAResultWiderThanDeclared) {
  // udf1_dup stores its 4 bytes 02 00 00 00 as a value of 2 content bytes.
  ProcessResult fits = runProcess({UDFRUN_PATH, "-q", "--check", "--format", "csv", "-r", "varchar(2)", UDF1_DUP_PATH},
                                  "a:int\n1\n");
  EXPECT_EQ(fits.exitCode, 0) << fits.err;
  ProcessResult wide = runProcess({UDFRUN_PATH, "-q", "--check", "--format", "csv", "-r", "varchar(1)", UDF1_DUP_PATH},
                                  "a:int\n1\n2\n");
  EXPECT_EQ(wide.exitCode, 5) << wide.err;
  EXPECT_NE(wide.err.find("the value is 2 bytes long, wider than the column's declared 1 bytes (bytes 3)"),
            std::string::npos)
      << wide.err;
}

}  // namespace
