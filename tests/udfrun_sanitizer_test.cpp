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

#ifdef CLANG_SHARED_LIBSAN_PATH
// clang's shared runtime lives in the compiler's own folder: udfrun asks
// clang where, preloads it from there, and the report comes through.
TEST(UdfrunSanitized, FindsClangsRuntimeInTheCompilersFolder) {
  ProcessResult r = runProcess({UDFRUN_PATH, "-q", CLANG_SHARED_LIBSAN_PATH}, "a:int\n1\n");
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("running again with LD_PRELOAD=libclang_rt.asan-x86_64.so LD_LIBRARY_PATH=/"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("ERROR: AddressSanitizer: heap-buffer-overflow"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("udf_overflows.c:"), std::string::npos) << r.err;
}

TEST(UdfrunSanitized, APluginLinkedWithoutItsRuntimeIsToldHowToLinkIt) {
  ProcessResult r = runProcess({UDFRUN_PATH, "-q", CLANG_NO_LIBSAN_PATH}, "a:int\n1\n");
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("undefined symbol: __asan_"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("link it with -shared-libsan"), std::string::npos) << r.err;
}
#endif

}  // namespace
