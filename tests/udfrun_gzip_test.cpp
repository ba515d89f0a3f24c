// gzip input at the source: members one after another are one text, however
// the reads cut them, and damage of each kind is named.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "input/source.h"
#include "subprocess.h"

namespace udfrun {
namespace {

std::string gzip(const std::string &text, const std::string &level = "-6") {
  ProcessResult r = runProcess({"/usr/bin/gzip", "-c", "-n", level}, text);
  if (r.exitCode != 0) throw std::runtime_error("gzip failed: " + r.err);
  return r.out;
}

std::string numbers(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += std::to_string(i) + "\n";
  return text;
}

// The whole text, read `size` bytes at a time.
std::string readAll(const std::string &data, size_t size) {
  std::unique_ptr<Source> source = memorySource(data);
  std::string text, buffer(size, '\0');
  while (size_t n = source->read(buffer.data(), size)) text.append(buffer, 0, n);
  return text;
}

TEST(GzipSource, MembersInARowAreOneTextWhateverTheReadSize) {
  // Levels 1 and 9 (other block layouts), an empty member, a member of one
  // byte, then zero padding.
  std::string a = numbers(1, 60000), b = numbers(5, 30000);
  std::string data = gzip(a, "-1") + gzip("") + gzip(b, "-9") + gzip("x") + std::string(300, '\0');
  for (size_t size : {size_t{1}, size_t{7}, size_t{4096}, size_t{1} << 20}) {
    EXPECT_EQ(readAll(data, size), a + b + "x") << "reads of " << size;
  }
}

TEST(GzipSource, MembersAcrossTheSourcesReadsAreOneText) {
  // The source reads 256 KiB at a time: thousands of small members, behind a
  // first one of 0 to 40 bytes of text, put each byte of a member (header,
  // data, trailer, magic) at the end of a read in one of the runs.
  std::string small = gzip("x\n");
  std::string rest, restText;
  while (rest.size() < (size_t{300} << 10)) {
    rest += small;
    restText += "x\n";
  }
  for (int k = 0; k <= 40; ++k) {
    std::string first;
    for (int i = 0; i < k; ++i) first += static_cast<char>('a' + (i * 7) % 26);
    EXPECT_EQ(readAll(gzip(first) + rest, 1 << 16), first + restText) << k << " bytes first";
  }
}

TEST(GzipSource, DamageIsNamed) {
  std::string good = gzip(numbers(1, 20000));
  auto with = [&](size_t at, const std::string &bytes) {
    return good.substr(0, at) + bytes + good.substr(at + bytes.size());
  };
  struct Case {
    const char *name;
    std::string data;
    const char *message;
  };
  const std::vector<Case> cases = {
      {"check value", with(good.size() - 8, std::string(4, '\0')), "corrupt gzip data: incorrect data check"},
      {"length", with(good.size() - 4, "\x01\x02"), "corrupt gzip data: incorrect data check"},
      {"compression method", with(2, "\x05"), "corrupt gzip data: unknown compression method"},
      {"a newline after the member", good + "\n", "corrupt gzip data: incorrect header check"},
      {"half a magic after the member", good + std::string("\x1f\x01") + numbers(1, 9),
       "corrupt gzip data: incorrect header check"},
      {"text after zero padding", good + std::string(10, '\0') + "x",
       "corrupt gzip data: bytes other than zeros in the padding after the last member"},
      {"cut in the data", good.substr(0, good.size() / 2), "gzip data is truncated"},
      {"cut in the trailer", good.substr(0, good.size() - 3), "gzip data is truncated"},
      {"cut in the next member's header", good + gzip("1\n").substr(0, 5), "gzip data is truncated"},
  };
  for (const Case &c : cases) {
    try {
      readAll(c.data, 4096);
      ADD_FAILURE() << c.name << ": read without an error";
    } catch (const GzipError &e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
    }
  }
}

}  // namespace
}  // namespace udfrun
