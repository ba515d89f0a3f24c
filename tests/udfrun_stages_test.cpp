// udfrun's stages on text in memory: the splitter must cut the same blocks
// however the source hands the bytes over, and the parser must place every
// row on its source line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "input/parse.h"
#include "input/source.h"
#include "input/splitter.h"

namespace {

// Hands the text over `chunk` bytes at a time, as a slow pipe would.
class ChunkedSource final : public udfrun::Source {
 public:
  ChunkedSource(std::string text, size_t chunk) : text_(std::move(text)), chunk_(chunk) {}
  size_t read(char *buffer, size_t size) override {
    size_t n = std::min({size, chunk_, text_.size() - pos_});
    std::memcpy(buffer, text_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string text_;
  size_t chunk_;
  size_t pos_ = 0;
};

struct Cut {
  std::string header;
  std::vector<udfrun::RawBlock> blocks;
};

Cut cutAll(const std::string &text, size_t chunk, int32_t blockRows) {
  ChunkedSource source(text, chunk);
  udfrun::Splitter splitter(source, blockRows);
  Cut cut;
  if (std::optional<udfrun::RawBlock> header = splitter.header()) cut.header = header->text;
  while (std::optional<udfrun::RawBlock> block = splitter.next()) cut.blocks.push_back(std::move(*block));
  return cut;
}

TEST(Splitter, CutsTheSameBlocksWhateverTheReadSize) {
  const std::string inputs[] = {
      "a:int,s:varchar\n1,x\n2,y\n3,z\n4,w\n5,v\n",
      "a:int,s:varchar\r1,x\r\r2,y\r3,z\r",                 // CR-only, with a blank line
      "a:int,s:varchar\r\n1,x\r\n2,\"y\r\nz\"\r\n3,w",      // CRLF, a quoted line break, no final line end
      "\xEF\xBB\xBF\"a:int\",s:varchar\n\n1,\"a,\"\"b\"\"\"\n2,\"\n\n\"\n3,c\n",
      "a:int,s:varchar\n1,\"never closed\n2,x\n",
  };
  for (const std::string &input : inputs) {
    for (int32_t rows : {1, 2, 3, 100}) {
      Cut whole = cutAll(input, input.size(), rows);
      for (size_t chunk : {1u, 2u, 3u, 7u}) {
        Cut pieces = cutAll(input, chunk, rows);
        EXPECT_EQ(pieces.header, whole.header);
        ASSERT_EQ(pieces.blocks.size(), whole.blocks.size()) << input << " chunk " << chunk;
        for (size_t b = 0; b < whole.blocks.size(); ++b) {
          const udfrun::RawBlock &x = pieces.blocks[b], &y = whole.blocks[b];
          EXPECT_EQ(x.text, y.text) << input << " chunk " << chunk << " block " << b;
          EXPECT_EQ(x.firstLine, y.firstLine);
          EXPECT_EQ(x.firstRow, y.firstRow);
          EXPECT_EQ(x.records, y.records);
          EXPECT_EQ(x.complete, y.complete);
        }
      }
    }
  }
}

TEST(Splitter, BlocksHoldWholeRecordsAndKnowTheirPlace) {
  Cut cut = cutAll("\xEF\xBB\xBF" "a:varchar\n\nx\n\"p\nq\"\r\ny\rz", 3, 2);
  EXPECT_EQ(cut.header, "a:varchar\n");
  ASSERT_EQ(cut.blocks.size(), 2u);
  EXPECT_EQ(cut.blocks[0].text, "\nx\n\"p\nq\"\r\n");
  EXPECT_EQ(cut.blocks[0].firstLine, 2);
  EXPECT_EQ(cut.blocks[0].records, 2);
  EXPECT_EQ(cut.blocks[1].text, "y\rz");
  EXPECT_EQ(cut.blocks[1].firstLine, 6);
  EXPECT_EQ(cut.blocks[1].firstRow, 2);
  EXPECT_EQ(cut.blocks[1].records, 2);
}

TEST(Parse, RowsKnowTheirLinesUnderEveryLineEnd) {
  udfrun::InputReader reader("a:varchar\r\rx\r\n\"p\rq\"\ny\rz", 100);
  std::optional<udfrun::InputBlock> block = reader.nextBlock();
  ASSERT_TRUE(block);
  EXPECT_EQ(block->lines, (std::vector<int64_t>{3, 4, 6, 7}));
  EXPECT_FALSE(reader.nextBlock());
}

TEST(Parse, AnOpenQuoteAtTheEndIsReportedWhereItOpens) {
  udfrun::InputReader reader("a:int,s:varchar\n1,x\n2,\"open\n3,y\n", 100);
  try {
    reader.nextBlock();
    FAIL() << "no error";
  } catch (const udfrun::InputError &e) {
    EXPECT_EQ(udfrun::formatInputError("f.csv", e),
              "f.csv:3:3: quoted field is never closed\n"
              "  2,\"open\n"
              "    ^");
  }
}

}  // namespace
