// udfrun and a plug-in built with a sanitizer: udfrun preloads the runtime
// by itself, says so, and the sanitizer's report comes through.
#include <gtest/gtest.h>

#include "subprocess.h"

namespace {

TEST(UdfrunSanitized, PreloadsTheRuntimeAndTheOverflowIsReported) {
  ProcessResult r = runProcess({UDFRUN_PATH, "-q", OVERFLOWS_PATH}, "a:int\n1\n");
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find(std::string("udfrun: ") + OVERFLOWS_PATH +
                       " is built with a sanitizer; running again with LD_PRELOAD=libasan.so"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("ERROR: AddressSanitizer: heap-buffer-overflow"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("udf_overflows"), std::string::npos) << r.err;  // the report names the function
  EXPECT_EQ(r.err.find("does not come first"), std::string::npos) << r.err;
}

TEST(UdfrunSanitized, APluginWithoutASanitizerRunsWithoutReexecuting) {
  ProcessResult r = runProcess({UDFRUN_PATH, "-q", "--format", "csv", UDF1_DUP_PATH}, "a:int\n1\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

}  // namespace
