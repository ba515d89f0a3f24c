// A quoted field's doubled quotes undone: each way the machine may take
// gives what one quote a pair gives, at every place a pair can fall
// against the 16- and 64-byte steps.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "values/doubled_quotes.h"

namespace {

std::string undoneByHand(const std::string &content) {
  std::string out;
  for (size_t i = 0; i < content.size(); ++i) {
    out += content[i];
    if (content[i] == '"') ++i;
  }
  return out;
}

// Quoted-field contents: pairs at and around the step boundaries, runs of
// pairs, none, and random mixes (seeded, so every run sees the same).
std::vector<std::string> contents() {
  std::vector<std::string> all = {"", "\"\"", "a", std::string(200, 'x'), std::string(130, '"')};
  for (size_t length : {15, 16, 17, 31, 32, 63, 64, 65, 127, 128, 129}) {
    for (size_t at = 0; at + 1 < length; ++at) {
      std::string s(length, 'v');
      s[at] = s[at + 1] = '"';
      all.push_back(s);
    }
  }
  std::mt19937 random(29);
  for (int n = 0; n < 2000; ++n) {
    std::string s;
    size_t length = random() % 300;
    while (s.size() < length) s += random() % 5 == 0 ? "\"\"" : std::string(1, static_cast<char>('a' + random() % 26));
    all.push_back(s);
  }
  return all;
}

TEST(DoubledQuotes, EachWayUndoesEveryPairWhereverItFalls) {
  bool compressed = false;
  for (const std::string &content : contents()) {
    std::string expected = undoneByHand(content);
    std::string out(content.size() + udfrun::kUndoOvershoot, '\0');
    size_t length = udfrun::undoDoubledQuotesBySixteen(content, out.data());
    ASSERT_EQ(out.substr(0, length), expected) << "by sixteen: " << content;
    length = udfrun::undoDoubledQuotes(content, out.data());
    ASSERT_EQ(out.substr(0, length), expected) << "as chosen: " << content;
    if (udfrun::undoDoubledQuotesByCompress(content, out.data(), length)) {
      compressed = true;
      ASSERT_EQ(out.substr(0, length), expected) << "by compress: " << content;
    }
  }
  if (!compressed) GTEST_SKIP() << "this machine has no 64-byte compress; the sixteen-byte way was tested";
}

}  // namespace
