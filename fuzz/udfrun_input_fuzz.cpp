// udfrun's input path on arbitrary text: CSV, typed values and JSON. Every
// input either builds well-formed blocks, whose every value can be read back,
// or stops with an InputError that formats into a message.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "udfhost/checker.h"
#include "udfrun/input.h"
#include "udfrun/values.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  try {
    udfrun::InputReader reader(text, 3);
    while (std::optional<udfrun::InputBlock> block = reader.nextBlock()) {
      const SUdfDataBlock *raw = block->block.get();
      for (int32_t j = 0; j < raw->numOfCols; ++j) {
        const SUdfColumn &column = *raw->udfCols[j];
        if (!udfhost::checkColumnStructure(column).empty() || column.colData.numOfRows != raw->numOfRows) {
          std::fprintf(stderr, "malformed argument column %d\n", j);
          std::abort();
        }
        for (int32_t r = 0; r < raw->numOfRows; ++r) {
          if (udfColDataIsNull(&column, r)) continue;
          (void)udfrun::valueText(column, r);
          (void)udfrun::valueJson(column, r);
        }
      }
    }
  } catch (const udfrun::InputError &e) {
    (void)udfrun::formatInputError("fuzz.csv", e);
  }
  return 0;
}
