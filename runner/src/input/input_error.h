// An error in the input data, with the place it was found.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace udfrun {

struct SourcePosition {
  int64_t line = 0;    // 1-based; 0 when unknown
  int64_t column = 0;  // 1-based, in characters; 0 when unknown
};

class InputError : public std::runtime_error {
 public:
  InputError(SourcePosition where, const std::string &message, std::string lineText = {})
      : std::runtime_error(message), where_(where), lineText_(std::move(lineText)) {}
  SourcePosition where() const { return where_; }
  // The text of the offending line (without its line end), when known.
  const std::string &lineText() const { return lineText_; }

 private:
  SourcePosition where_;
  std::string lineText_;
};

// "file:line:column: message", then the offending line and a caret under the
// spot when the line is known and short enough to show.
std::string formatInputError(const std::string &fileName, const InputError &error);

}  // namespace udfrun
