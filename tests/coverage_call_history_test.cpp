// The coverage-guided fuzz driver's record of the calls since the set-up
// hook: every input kept in order until the record fills, then the newest
// ones; and the file of calls its --replay= reads back as written.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "call_history.h"

namespace {

using udffuzz::CallHistory;

void record(CallHistory &history, const std::string &input) {
  history.record(std::span(reinterpret_cast<const uint8_t *>(input.data()), input.size()));
}

TEST(CoverageCallHistory, KeepsEveryInputInOrderThenTheNewestWhenFull) {
  CallHistory &history = udffuzz::callHistory();
  history.clear();
  record(history, "");
  record(history, std::string("\0\1", 2));
  record(history, "abc");
  EXPECT_EQ(history.inputs(), (std::vector<std::string>{"", std::string("\0\1", 2), "abc"}));
  EXPECT_EQ(history.dropped(), 0);

  // Inputs numbered by their first bytes, past the capacity: the older ones
  // go, the newest stay, in order and whole.
  history.clear();
  const size_t size = 4000;
  const int64_t count = static_cast<int64_t>(CallHistory::kCapacity / (size + 4)) * 3 / 2;
  for (int64_t i = 0; i < count; ++i) {
    std::string input = std::to_string(i);
    input.resize(size, 'x');
    record(history, input);
  }
  std::vector<std::string> kept = history.inputs();
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(history.dropped() + static_cast<int64_t>(kept.size()), count);
  EXPECT_GE(kept.size(), CallHistory::kCapacity / (size + 4) / 2);
  for (size_t i = 0; i < kept.size(); ++i) {
    ASSERT_EQ(kept[i].size(), size);
    ASSERT_EQ(std::stoll(kept[i]), history.dropped() + static_cast<int64_t>(i));
  }
  history.clear();
  EXPECT_TRUE(history.inputs().empty());
}

TEST(CoverageCallHistory, TheFileOfCallsReadsBackAsWrittenAndRefusesAnyOther) {
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("udfrun-calls-" + std::to_string(getpid()));
  std::vector<std::string> calls = {"", std::string("\0\xff", 2), std::string(5000, 'q')};
  ASSERT_TRUE(udffuzz::writeCalls(path.string(), calls));
  EXPECT_EQ(udffuzz::readCalls(path.string()), calls);

  std::string whole;
  {
    std::ifstream in(path, std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const struct {
    const char *name;
    std::string bytes;
    const char *message;
  } bad[] = {
      {"cut short", whole.substr(0, whole.size() - 1), "the last call is cut short"},
      {"not such a file", "x:int\n1\n", "not a file of calls to replay"},
  };
  for (const auto &b : bad) {
    SCOPED_TRACE(b.name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << b.bytes;
    try {
      udffuzz::readCalls(path.string());
      ADD_FAILURE() << "read";
    } catch (const std::runtime_error &e) {
      EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos) << e.what();
    }
  }
  std::filesystem::remove(path);
  EXPECT_THROW(udffuzz::readCalls(path.string()), std::runtime_error);
}

}  // namespace
