// udfrun's input path on arbitrary text: splitting, CSV, typed values, JSON,
// and the output formats. Every input either builds well-formed blocks, whose
// every value can be read back and formatted, or stops with an InputError
// that formats into a message. What CSV output a block gives reads back as
// input and gives the same CSV output again; its JSON Lines rows are JSON.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "input/parse.h"
#include "output/format.h"
#include "udfhost/checker.h"
#include "values/values.h"

namespace {

constexpr const char *kResultName = "result";

[[noreturn]] void fail(const char *what, const std::string &detail = "") {
  std::fprintf(stderr, "%s\n%s\n", what, detail.c_str());
  std::abort();
}

// All of the input's rows as CSV output beside a null result, or nothing
// when the input is refused.
std::optional<std::string> csvOf(const std::string &text, bool checkBlocks) {
  try {
    udfrun::InputReader reader(text, 3);
    udfrun::TypeSpec resultType = udfrun::parseTypeSpec("int");
    std::unique_ptr<udfrun::Formatter> csv =
        udfrun::makeFormatter(udfrun::OutputFormat::kCsv, reader.columns(), kResultName, resultType);
    std::unique_ptr<udfrun::Formatter> jsonl =
        udfrun::makeFormatter(udfrun::OutputFormat::kJsonl, reader.columns(), kResultName, resultType);
    std::unique_ptr<udfrun::Formatter> table =
        udfrun::makeFormatter(udfrun::OutputFormat::kTable, reader.columns(), kResultName, resultType);
    std::string out = csv->header(), other;
    while (std::optional<udfrun::InputBlock> block = reader.nextBlock()) {
      const SUdfDataBlock *raw = block->block.get();
      for (int32_t j = 0; checkBlocks && j < raw->numOfCols; ++j) {
        const SUdfColumn &column = *raw->udfCols[j];
        if (!udfhost::checkColumnStructure(column).empty() || column.colData.numOfRows != raw->numOfRows) {
          fail("malformed argument column");
        }
        for (int32_t r = 0; r < raw->numOfRows; ++r) {
          if (udfColDataIsNull(&column, r)) continue;
          (void)udfrun::valueText(column, r);
          (void)udfrun::valueJson(column, r);
        }
      }
      udfhost::Column result(TSDB_DATA_TYPE_INT, 4);
      for (int32_t r = 0; r < raw->numOfRows; ++r) result.appendNull();
      csv->block(*block, *result.get(), out);
      if (checkBlocks) {
        // Every JSON Lines row is one JSON object, whose argument keys are
        // as many as the columns: none is lost to a collision.
        std::string lines;
        jsonl->block(*block, *result.get(), lines);
        for (size_t at = 0; at < lines.size();) {
          size_t end = lines.find('\n', at);
          std::string_view line(lines.data() + at, end - at);
          if (!nlohmann::json::accept(line)) fail("JSON Lines output is not JSON", std::string(line));
          if (nlohmann::json::parse(line)["args"].size() != reader.columns().size()) {
            fail("JSON Lines keys collide", std::string(line));
          }
          at = end + 1;
        }
        table->block(*block, *result.get(), other);
      }
    }
    return out;
  } catch (const udfrun::InputError &e) {
    (void)udfrun::formatInputError("fuzz.csv", e);
    return std::nullopt;
  }
}

}  // namespace

// Each row of CSV output with one more empty field at its end: what reading
// the output back and writing it again must give.
std::string widened(const std::string &rows) {
  std::string out;
  bool quoted = false;
  for (char c : rows) {
    if (c == '"') quoted = !quoted;
    if (c == '\n' && !quoted) out.push_back(',');
    out.push_back(c);
  }
  return out;
}

// The rows of CSV output: what follows the header's line end.
std::string rowsOf(const std::string &csv) {
  bool quoted = false;
  for (size_t i = 0; i < csv.size(); ++i) {
    if (csv[i] == '"') quoted = !quoted;
    if (csv[i] == '\n' && !quoted) return csv.substr(i + 1);
  }
  return {};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  std::optional<std::string> once = csvOf(text, true);
  if (!once) return 0;
  std::optional<std::string> twice = csvOf(*once, false);
  if (!twice) fail("CSV output does not read back", *once);
  std::string expected = widened(rowsOf(*once));
  std::string got = rowsOf(*twice);
  if (got != expected) fail("CSV output reads back to different rows", *once + "----\n" + *twice);
  return 0;
}
