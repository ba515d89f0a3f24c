// An error in the input data, with the place it was found.
#pragma once

#include <stdexcept>
#include <string>

namespace udfrun {

struct SourcePosition {
  int line = 0;    // 1-based; 0 when unknown
  int column = 0;  // 1-based, in characters; 0 when unknown
};

class InputError : public std::runtime_error {
 public:
  InputError(SourcePosition where, const std::string &message)
      : std::runtime_error(message), where_(where) {}
  SourcePosition where() const { return where_; }

 private:
  SourcePosition where_;
};

// "file:line:column: message", then the offending line and a caret under the
// spot when the line is known.
std::string formatInputError(const std::string &fileName, const std::string &text, const InputError &error);

}  // namespace udfrun
