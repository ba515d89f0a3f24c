// udfrun's stages on text in memory: the splitter must cut the same blocks
// however the source hands the bytes over, and the parser must place every
// row on its source line.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "input/parse.h"
#include "input/source.h"
#include "input/splitter.h"
#include "call/reproducer.h"
#include "call/rerun.h"
#include "udfhost/checker.h"
#include "values/values.h"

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

// Quoted fields of every length, their doubled quotes at every offset from
// the 64-byte chunks the scan reads: each value comes back whole, and a
// field left open is an error however its last quotes fall.
TEST(Parse, QuotedFieldsEndAtTheirClosingQuoteWhereverItFalls) {
  std::mt19937 rng(64);
  const char *pieces[] = {"a", "\"", "\"\"", ",", "\n", "bcdefgh"};
  std::string csv = "s:varchar(400),i:int\n";
  std::vector<std::string> want;
  for (int r = 0; r < 600; ++r) {
    std::string value;
    for (int k = 0, n = static_cast<int>(rng() % 60); k < n; ++k) value += pieces[rng() % 6];
    want.push_back(value);
    std::string quoted;
    for (char c : value) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    csv += "\"" + quoted + "\"," + std::to_string(r) + (r + 1 < 600 ? "\n" : "");
  }
  udfrun::InputReader reader(csv, 1000);
  std::optional<udfrun::InputBlock> block = reader.nextBlock();
  ASSERT_TRUE(block);
  ASSERT_EQ(block->rows(), 600);
  const SUdfColumn &s = *block->block.get()->udfCols[0];
  const SUdfColumn &i = *block->block.get()->udfCols[1];
  for (int32_t r = 0; r < 600; ++r) {
    const char *v = udfColDataGetData(&s, r);
    EXPECT_EQ(std::string(varDataVal(v), varDataLen(v)), want[static_cast<size_t>(r)]) << "row " << r + 1;
    int32_t n;
    std::memcpy(&n, udfColDataGetData(&i, r), 4);
    EXPECT_EQ(n, r);
  }
  for (size_t pairs = 25; pairs < 70; ++pairs) {
    for (const char *head : {"", "x"}) {
      for (const char *tail : {"", "x", "\"\"x"}) {
        std::string open = "\"" + (head + std::string(2 * pairs, '"')) + tail;
        udfrun::InputReader unclosed("s:varchar(400)\n" + open, 1000);
        try {
          unclosed.nextBlock();
          ADD_FAILURE() << open << ": no error";
        } catch (const udfrun::InputError &e) {
          EXPECT_STREQ(e.what(), "quoted field is never closed") << open;
        }
      }
    }
  }
}

// A block's large payload, kept when it is done with, becomes the next
// block's: that block holds its own values, those parsed before the payload
// was taken over too.
TEST(Parse, AKeptPayloadHoldsTheNextBlocksOwnValues) {
  auto doc = [](int block, int row) {
    return "[\"" + std::string(1500 + static_cast<size_t>(row * 7 % 300), static_cast<char>('a' + (block * 5 + row) % 26)) +
           "\"," + std::to_string(block * 1000 + row) + "]";
  };
  std::string csv = "j:json\n";
  for (int b = 0; b < 3; ++b) {
    for (int r = 0; r < 200; ++r) {
      std::string quoted;
      for (char c : doc(b, r)) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
      csv += "\"" + quoted + "\"\n";
    }
  }
  udfrun::InputReader reader(csv, 200);
  const char *kept = nullptr;
  for (int b = 0; b < 3; ++b) {
    std::optional<udfrun::InputBlock> block = reader.nextBlock();
    ASSERT_TRUE(block);
    ASSERT_EQ(block->rows(), 200);
    const SUdfColumn &column = *block->block.get()->udfCols[0];
    if (kept != nullptr) {
      EXPECT_EQ(column.colData.varLenCol.payload, kept) << "block " << b + 1;
    }
    for (int32_t r = 0; r < 200; ++r) ASSERT_EQ(udfrun::valueText(column, r), doc(b, r)) << "block " << b + 1 << ", row " << r + 1;
    kept = column.colData.varLenCol.payload;
    udfrun::keepPayloadsForReuse(block->block);
  }
}

// Unquoted fields of every length, so that their ends fall everywhere in
// and across the 64 bytes whose stops are found at once, with quoted fields
// and both line ends between them: each value comes back whole, an empty
// one as a null, and a quote inside one is an error where it stands.
TEST(Parse, UnquotedFieldsEndAtTheirStopWhereverItFalls) {
  std::mt19937 rng(65);
  std::string csv = "a:varchar(200),b:varchar(200),c:varchar(200)\n";
  std::vector<std::string> want;
  for (int r = 0; r < 900; ++r) {
    for (int j = 0; j < 3; ++j) {
      std::string value(rng() % 8 == 0 ? 0 : rng() % 140, 'v');
      for (char &c : value) c = static_cast<char>('a' + rng() % 26);
      want.push_back(value);
      bool quoted = !value.empty() && rng() % 6 == 0;
      csv += (quoted ? "\"" + value + "\"" : value) + (j < 2 ? "," : rng() % 3 == 0 ? "\r\n" : "\n");
    }
  }
  udfrun::InputReader reader(csv, 1000);
  std::optional<udfrun::InputBlock> block = reader.nextBlock();
  ASSERT_TRUE(block);
  ASSERT_EQ(block->rows(), 900);
  for (int32_t r = 0; r < 900; ++r) {
    for (int j = 0; j < 3; ++j) {
      const SUdfColumn &c = *block->block.get()->udfCols[j];
      const std::string &value = want[static_cast<size_t>(r * 3 + j)];
      ASSERT_EQ(udfColDataIsNull(&c, r), value.empty()) << "row " << r + 1 << " field " << j;
      if (value.empty()) continue;
      const char *v = udfColDataGetData(&c, r);
      EXPECT_EQ(std::string(varDataVal(v), varDataLen(v)), value) << "row " << r + 1 << " field " << j;
    }
  }
  for (size_t at = 1; at < 140; at += 7) {
    udfrun::InputReader quote("s:varchar(200)\n" + std::string(at, 'x') + "\"y\n", 1000);
    try {
      quote.nextBlock();
      ADD_FAILURE() << at << ": no error";
    } catch (const udfrun::InputError &e) {
      std::string want = "f.csv:2:" + std::to_string(at + 1) + ": quote inside an unquoted field";
      EXPECT_EQ(udfrun::formatInputError("f.csv", e).substr(0, want.size()), want);
    }
  }
}

}  // namespace

// A reproducer reads back as exactly the rows it was written from, nulls
// and every value's bytes included, in every shape a block can take.
TEST(Reproducer, CsvReadsBackAsTheSameRows) {
  const std::string inputs[] = {
      "x:int\n1\nNULL\n3\n",                                // a null in a one-column file
      "x:int\nNULL\n",                                      // a one-column file of one null
      "a:int,s:varchar(8)\nNULL,NULL\n,\n1,\"\"\n",          // all-null rows; "" is a value
      "s:varchar(9)\n\"NULL\"\n\"a,b\"\n\"q\"\"x\"\n\"two\nlines\"\n\"\"\n",
      "j:json\nnull\n\"\"\"a\"\"\"\n\"{\"\"k\"\":1}\"\n\"[1,2]\"\n5\n1.5\ntrue\nNULL\n\"\"\"null\"\"\"\n",
      "n:nchar(4),g:geometry,v:varbinary(3),t:timestamp,d:double,f:float\n"
      "héé,0x0101000000,0x01,2026-03-01T12:00:00.250Z,nan,-0\n,,,,,\n\"\",,ff,0,inf,1e-40\n",
  };
  std::string fixture;
  {
    std::ifstream in(std::string(FIXTURES_DIR) + "/all_types.csv", std::ios::binary);
    fixture.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> all(std::begin(inputs), std::end(inputs));
  all.push_back(fixture);
  for (const std::string &input : all) {
    SCOPED_TRACE(input);
    udfrun::InputReader reader(input);
    std::optional<udfrun::InputBlock> block = reader.nextBlock();
    ASSERT_TRUE(block);
    std::string csv = udfrun::reproducerCsv(reader.columns(), udfrun::blockCells(*block, 0, block->rows()));
    udfrun::InputReader again(csv);
    std::optional<udfrun::InputBlock> back = again.nextBlock();
    ASSERT_TRUE(back) << csv;
    ASSERT_EQ(back->rows(), block->rows()) << csv;
    for (int32_t j = 0; j < block->block.get()->numOfCols; ++j) {
      const SUdfColumn &want = *block->block.get()->udfCols[j];
      const SUdfColumn &got = *back->block.get()->udfCols[j];
      EXPECT_EQ(got.colMeta.type, want.colMeta.type);
      EXPECT_EQ(got.colMeta.bytes, want.colMeta.bytes);
      for (const udfhost::Violation &v : udfhost::compareResults(want, got, "the read-back")) {
        ADD_FAILURE() << "column " << j + 1 << ", row " << v.row + 1 << ": " << v.message << "\n" << csv;
      }
      // A JSON null and a null row both read as null; only the marking tells them apart.
      for (int32_t r = 0; r < block->rows(); ++r) {
        bool var = IS_VAR_DATA_TYPE(want.colMeta.type);
        EXPECT_EQ(var ? udfColDataIsNull_var(&got, r) : udfColDataIsNull_f(&got, r),
                  var ? udfColDataIsNull_var(&want, r) : udfColDataIsNull_f(&want, r))
            << "column " << j + 1 << ", row " << r + 1 << "\n" << csv;
      }
    }
  }
}

TEST(Rerun, WordsAreQuotedForAPosixShell) {
  EXPECT_EQ(udfrun::shellQuote("build/lib_x-1.so"), "build/lib_x-1.so");
  EXPECT_EQ(udfrun::shellQuote("varchar(7)"), "'varchar(7)'");
  EXPECT_EQ(udfrun::shellQuote(""), "''");
  EXPECT_EQ(udfrun::shellQuote("it's $HOME"), "'it'\\''s $HOME'");
  udfrun::RerunCall call{"p.so", "f", "nchar(3)", 4097, true, true, 2, std::chrono::milliseconds(250), "a b.csv"};
  EXPECT_EQ(udfrun::rerunCommand(call), "udfrun --check --strict-nulls --function f --result-type 'nchar(3)' "
                                        "--block-rows 4097 --fail-realloc 2 --timeout 0.25 p.so 'a b.csv'");
  call.program = "/opt/my kit/bin/udfrun";
  EXPECT_TRUE(udfrun::rerunCommand(call).starts_with("'/opt/my kit/bin/udfrun' --check ")) << udfrun::rerunCommand(call);
}
