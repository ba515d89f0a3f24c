// The splitter's 64-byte scan against a byte-by-byte statement of its rules,
// on random text dense in quotes and line ends, handed over in reads of
// every size so that chunk and read boundaries fall everywhere.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "input/splitter.h"

namespace udfrun {
namespace {

// Hands the text out at most `step` bytes a read.
class DripSource final : public Source {
 public:
  DripSource(std::string text, size_t step) : text_(std::move(text)), step_(step) {}
  size_t read(char *buffer, size_t size) override {
    size_t n = std::min({size, step_, text_.size() - at_});
    std::copy_n(text_.data() + at_, n, buffer);
    at_ += n;
    return n;
  }

 private:
  std::string text_;
  size_t step_, at_ = 0;
};

// The rules, one byte at a time: a line end is "\n", "\r\n" or a lone "\r";
// outside quotes it ends a record unless the record is empty.
std::vector<RawBlock> reference(const std::string &text, int32_t rows) {
  std::vector<RawBlock> blocks;
  RawBlock block;
  size_t start = 0, recordStart = 0;
  bool quoted = false;
  int64_t line = 1;
  auto close = [&](size_t end, bool complete) {
    if (block.records == 0 && complete) return;
    block.index = static_cast<int64_t>(blocks.size());
    block.text = text.substr(start, end - start);
    block.complete = complete;
    blocks.push_back(block);
    block.firstRow += block.records;
    block.records = 0;
    block.quotedLineEnds = false;
  };
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '"') quoted = !quoted;
    if (c != '\n' && c != '\r') {
      ++i;
      continue;
    }
    size_t lineEnd = i;
    i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    ++line;
    if (quoted) {
      block.quotedLineEnds = true;
      continue;
    }
    if (lineEnd > recordStart) ++block.records;
    recordStart = i;
    if (block.records == rows) {
      close(i, true);
      start = i;
      block.firstLine = line;
    }
  }
  if (text.size() > recordStart) ++block.records;
  close(text.size(), !quoted);
  return blocks;
}

TEST(UdfrunSplitter, CutsRandomTextAsTheByteRulesSay) {
  std::mt19937 rng(20261221);
  const std::string alphabet = "aaaaaaaaaaaaaaaa,,,,\"\"\n\r";
  for (int trial = 0; trial < 300; ++trial) {
    std::string text(rng() % 1500, 'a');
    for (char &c : text) c = alphabet[rng() % alphabet.size()];
    for (int32_t rows : {1, 3, 50}) {
      std::vector<RawBlock> expected = reference(text, rows);
      for (size_t step : {size_t{1}, size_t{63}, size_t{65}, size_t{4096}}) {
        DripSource source(text, step);
        Splitter splitter(source, rows);
        std::vector<RawBlock> got;
        while (std::optional<RawBlock> b = splitter.next()) got.push_back(std::move(*b));
        ASSERT_EQ(got.size(), expected.size()) << "trial " << trial << " rows " << rows << " step " << step;
        for (size_t i = 0; i < got.size(); ++i) {
          SCOPED_TRACE(testing::Message() << "trial " << trial << " rows " << rows << " step " << step << " block " << i);
          EXPECT_EQ(got[i].text, expected[i].text);
          EXPECT_EQ(got[i].records, expected[i].records);
          EXPECT_EQ(got[i].firstRow, expected[i].firstRow);
          EXPECT_EQ(got[i].firstLine, expected[i].firstLine);
          EXPECT_EQ(got[i].complete, expected[i].complete);
          EXPECT_EQ(got[i].quotedLineEnds, expected[i].quotedLineEnds);
        }
      }
    }
  }
}

// Blocks of tens of kilobytes whose size jumps up and down: each block's
// text is read about to its end from the last block's size, so a longer one
// must grow its text and a shorter one leave more bytes for the next.
TEST(UdfrunSplitter, CutsBlocksOfChangingSizeAsTheByteRulesSay) {
  std::mt19937 rng(20261222);
  std::string text;
  for (int segment = 0; segment < 24; ++segment) {
    size_t base = std::vector<size_t>{8, 300, 40, 1200}[segment % 4];
    for (int record = 0; record < 700; ++record) {
      std::string field(base + rng() % base, 'x');
      if (rng() % 16 == 0) field = "\"a\nb\"\"" + field + "\"";  // a line end and a quote inside quotes
      text += field + (rng() % 8 == 0 ? "\r\n" : "\n");
      if (rng() % 64 == 0) text += "\n\n";  // blank lines
    }
  }
  for (int32_t rows : {500, 2100}) {
    std::vector<RawBlock> expected = reference(text, rows);
    for (size_t step : {size_t{4096}, size_t{100000}, SIZE_MAX}) {
      DripSource source(text, step);
      Splitter splitter(source, rows);
      size_t i = 0;
      while (std::optional<RawBlock> b = splitter.next()) {
        SCOPED_TRACE(testing::Message() << "rows " << rows << " step " << step << " block " << i);
        ASSERT_LT(i, expected.size());
        EXPECT_EQ(b->text, expected[i].text);
        EXPECT_EQ(b->records, expected[i].records);
        EXPECT_EQ(b->firstLine, expected[i].firstLine);
        ++i;
      }
      EXPECT_EQ(i, expected.size()) << "rows " << rows << " step " << step;
    }
  }
}

}  // namespace
}  // namespace udfrun
