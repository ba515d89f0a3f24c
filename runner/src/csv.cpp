#include "udfrun/csv.h"

namespace udfrun {

void CsvReader::advance() {
  unsigned char c = static_cast<unsigned char>(text_[pos_++]);
  if (c == '\n') {
    ++line_;
    column_ = 1;
  } else if ((c & 0xC0) != 0x80) {  // UTF-8 continuation bytes share their character's column
    ++column_;
  }
}

void CsvReader::skipLineEnd() {
  if (!atEnd() && peek() == '\r') {
    ++pos_;
    ++column_;
  }
  if (!atEnd() && peek() == '\n') {
    advance();
  }
}

CsvField CsvReader::readField() {
  CsvField field;
  field.where = {line_, column_};
  if (atEnd() || peek() != '"') {
    while (!atLineEnd() && peek() != ',') {
      if (peek() == '"') {
        throw InputError({line_, column_}, "quote inside an unquoted field; quote the whole field");
      }
      field.text.push_back(peek());
      advance();
    }
    return field;
  }

  field.quoted = true;
  advance();  // opening quote
  for (;;) {
    if (atEnd()) {
      throw InputError(field.where, "quoted field is never closed");
    }
    if (peek() == '"') {
      advance();
      if (!atEnd() && peek() == '"') {
        field.text.push_back('"');
        advance();
        continue;
      }
      if (!atLineEnd() && peek() != ',') {
        throw InputError({line_, column_}, "unexpected character after a closing quote");
      }
      return field;
    }
    field.text.push_back(peek());
    advance();
  }
}

std::optional<CsvRecord> CsvReader::next() {
  while (!atEnd() && (peek() == '\n' || peek() == '\r')) {
    skipLineEnd();
  }
  if (atEnd()) {
    return std::nullopt;
  }
  CsvRecord record;
  record.where = {line_, column_};
  for (;;) {
    record.fields.push_back(readField());
    if (!atEnd() && peek() == ',') {
      advance();
      continue;
    }
    skipLineEnd();
    return record;
  }
}

std::string csvQuote(std::string_view text, bool forceQuotes) {
  if (!forceQuotes && text.find_first_of(",\"\r\n") == std::string_view::npos) {
    return std::string(text);
  }
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted.push_back('"');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

}  // namespace udfrun
