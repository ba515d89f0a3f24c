// The constants read out of a plug-in's read-only data, for the fuzzers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "udfhost/elf_constants.h"

namespace {

template <typename T>
bool has(const std::vector<T> &list, const T &value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

TEST(ElfConstants, ReadsEachKindOfConstantOfTheReadOnlyData) {
  std::optional<udfhost::ElfConstants> kinds = udfhost::readElfConstants(CONSTANT_KINDS_PATH);
  ASSERT_TRUE(kinds);
  EXPECT_TRUE(has(kinds->floats, 0.375f));
  EXPECT_TRUE(has(kinds->strings, std::string("spigot")));  // kept as UCS-4
  for (int64_t v : {int64_t{-917}, int64_t{48611}, int64_t{7340033}}) EXPECT_TRUE(has(kinds->integers, v)) << v;

  std::optional<udfhost::ElfConstants> exact = udfhost::readElfConstants(EXACT_DOUBLE_PATH);
  ASSERT_TRUE(exact);
  EXPECT_TRUE(has(exact->doubles, 6.0625));
  std::optional<udfhost::ElfConstants> member = udfhost::readElfConstants(JSON_MEMBER_PATH);
  ASSERT_TRUE(member);
  EXPECT_TRUE(has(member->strings, std::string("quillon")));
  EXPECT_TRUE(has(member->strings, std::string("bright-ash")));
  // Words of other data seldom read as short numbers: the lists stay short.
  EXPECT_LT(member->doubles.size(), 8u);
}

TEST(ElfConstants, AFileThatIsNoElfHasNone) {
  EXPECT_FALSE(udfhost::readElfConstants(SOURCE_FILE));
  EXPECT_FALSE(udfhost::readElfConstants("/nonexistent/libnothing.so"));
}

}  // namespace
