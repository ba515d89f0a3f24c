// A reader of RFC 4180 CSV text that keeps, for every field, where it starts
// and whether it was quoted: the first is what error messages point at, the
// second tells an empty unquoted field (null) from "" (an empty string).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "udfrun/input_error.h"

namespace udfrun {

struct CsvField {
  std::string text;  // unquoted, with "" turned into "
  bool quoted = false;
  SourcePosition where;
};

struct CsvRecord {
  std::vector<CsvField> fields;
  SourcePosition where;  // the record's first character
};

class CsvReader {
 public:
  // The text must outlive the reader.
  explicit CsvReader(std::string_view text) : text_(text) {}

  // The next record, or nothing at the end of the text. Blank lines are
  // skipped. Throws InputError on malformed quoting.
  std::optional<CsvRecord> next();

 private:
  char peek() const { return text_[pos_]; }
  bool atEnd() const { return pos_ >= text_.size(); }
  bool atLineEnd() const { return atEnd() || peek() == '\n' || peek() == '\r'; }
  void advance();
  void skipLineEnd();
  CsvField readField();

  std::string_view text_;
  size_t pos_ = 0;
  int line_ = 1;
  int column_ = 1;
};

// Writes one field as RFC 4180 wants it: quoted when it holds a comma, a quote
// or a line break, or when `forceQuotes` (so that "" survives as non-null).
std::string csvQuote(std::string_view text, bool forceQuotes = false);

}  // namespace udfrun
