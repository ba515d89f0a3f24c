#include <string>
#include <vector>

#include "output/formatters.h"
#include "output/jsonl_rows.h"

namespace udfrun {

namespace {

// One object a row: {"line":N,"args":{"name":value,...},"result":value}.
class JsonlFormatter : public Formatter {
 public:
  explicit JsonlFormatter(const std::vector<ArgumentColumn> &columns) : keys_(jsonlArgumentKeys(columns)) {}

  std::string header() override { return {}; }

  void block(const InputBlock &input, const SUdfColumn &result, std::string &out) override {
    JsonlRows rows(keys_, input, {{"result", &result}});
    for (int32_t r = 0; r < input.rows(); ++r) rows.append(out, r);
  }

 private:
  std::vector<std::string> keys_;
};

}  // namespace

std::unique_ptr<Formatter> makeJsonlFormatter(const std::vector<ArgumentColumn> &columns) {
  return std::make_unique<JsonlFormatter>(columns);
}

}  // namespace udfrun
