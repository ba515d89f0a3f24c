// JSON Lines rows: {"line":N,"args":{"name":value,...},"result":value}, and
// with other results after the arguments, as diff writes its rows' old and
// new results. Rows are written from the block and the result columns as
// they are, by index. Argument names are the header's, which differ from one
// another, and live in an object of their own, so no name can collide with
// "line" or a result's key.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "input/parse.h"
#include "values/types.h"

namespace udfrun {

// Each argument's key, once for a run: "\"name\":", after a comma but for the first.
std::vector<std::string> jsonlArgumentKeys(const std::vector<ArgumentColumn> &columns);

// One block's rows. Its writers are chosen once a block rather than once a
// value; it is local to the block, as blocks may be written on several
// threads at once.
class JsonlRows {
 public:
  // `results`: each result's key (e.g. "result") and its column, which
  // outlives this.
  JsonlRows(const std::vector<std::string> &argumentKeys, const InputBlock &input,
            std::vector<std::pair<std::string_view, const SUdfColumn *>> results);

  // Appends row r (0-based in the block) as one line.
  void append(std::string &out, int32_t r) const;

 private:
  struct Result {
    std::string key;  // ,"key":
    const SUdfColumn *column;
    Writer writer;
  };
  const std::vector<std::string> &keys_;
  const InputBlock &input_;
  std::vector<Writer> writers_;
  std::vector<Result> results_;
};

}  // namespace udfrun
