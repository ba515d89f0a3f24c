#include "udfrun/format.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "udfrun/values.h"

namespace udfrun {

namespace {

constexpr std::string_view kNullText = "NULL";

// A row the column holds no value for: null, or any row of a null column.
bool rowIsNull(const SUdfColumn &column, int32_t row) {
  if (column.colMeta.type == TSDB_DATA_TYPE_NULL) return true;
  if (IS_VAR_DATA_TYPE(column.colMeta.type)) return udfColDataIsNull_var(&column, row);
  return udfColDataIsNull_f(&column, row);
}

// Whether the row exists and, when it is not null, holds a value to show.
bool resultHasRow(const SUdfColumn &result, int32_t row) {
  if (row >= result.colData.numOfRows) return false;
  return !IS_VAR_DATA_TYPE(result.colMeta.type) || result.colData.varLenCol.payloadLen > 0 ||
         udfColDataIsNull_var(&result, row);
}

// The first argument of the row that is null, as the row procedure tests them.
int firstNullArgument(const InputBlock &input, int32_t row) {
  const SUdfDataBlock *block = input.block.get();
  for (int32_t j = 0; j < block->numOfCols; ++j) {
    if (udfColDataIsNull(block->udfCols[j], row)) return j;
  }
  return -1;
}

JsonShape shapeAt(const InputBlock &input, size_t column, int32_t row) {
  if (column >= input.jsonShapes.size()) return JsonShape::kUnknown;
  const std::vector<JsonShape> &shapes = input.jsonShapes[column];
  return static_cast<size_t>(row) < shapes.size() ? shapes[row] : JsonShape::kUnknown;
}

size_t displayWidth(std::string_view s) {
  size_t width = 0;
  for (unsigned char c : s) width += (c & 0xC0) != 0x80;
  return width;
}

// Line breaks and tabs would break the table's alignment.
std::string oneLine(std::string_view s) {
  if (s.find_first_of("\n\r\t") == std::string_view::npos) return std::string(s);
  std::string out;
  for (char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else out.push_back(c);
  }
  return out;
}

// At most `width` characters, the last an ellipsis when cut.
std::string fitted(std::string s, size_t width) {
  if (displayWidth(s) <= width) return s;
  size_t characters = 0, i = 0;
  for (; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && ++characters == width) break;
  }
  s.resize(i);
  return s + "…";
}

// Widths come from the first kTableSampleRows rows (and the names), so that
// later rows can be written as they come and memory does not grow with the
// input; counting rows rather than blocks keeps the table the same whatever
// the block size.
class TableFormatter : public Formatter {
 public:
  TableFormatter(const std::vector<ArgumentColumn> &columns, const std::string &resultName) : columns_(columns) {
    header_.push_back("line");
    for (const ArgumentColumn &c : columns) header_.push_back(c.name);
    header_.push_back(resultName);
  }

  std::string header() override { return {}; }
  bool ordered() const override { return true; }

  void block(const InputBlock &input, const SUdfColumn &result, std::string &out) override {
    for (int32_t r = 0; r < input.rows(); ++r) {
      std::vector<std::string> row = cells(input, result, r);
      if (widths_.empty()) {
        sample_.push_back(std::move(row));
        if (sample_.size() == kTableSampleRows) flushSample(out);
      } else {
        line(row, out);
      }
    }
  }

  std::string finish() override {
    std::string out;
    if (widths_.empty()) flushSample(out);
    return out;
  }

 private:
  std::vector<std::string> cells(const InputBlock &input, const SUdfColumn &result, int32_t r) {
    std::vector<std::string> row;
    row.reserve(header_.size());
    row.push_back(std::to_string(input.lines[r]));
    const SUdfDataBlock *block = input.block.get();
    for (size_t j = 0; j < columns_.size(); ++j) {
      const SUdfColumn &column = *block->udfCols[j];
      if (rowIsNull(column, r)) {
        row.emplace_back(kNullText);
      } else {
        std::string text;
        appendValueText(text, column, r, shapeAt(input, j, r));
        row.push_back(oneLine(text));
      }
    }
    if (!resultHasRow(result, r)) {
      row.emplace_back("(no result)");
    } else if (udfColDataIsNull(&result, r)) {
      int arg = firstNullArgument(input, r);
      row.push_back(arg < 0 ? std::string(kNullText) : fmt::format("{}  <- {} is null", kNullText, columns_[arg].name));
    } else {
      std::string text;
      appendValueText(text, result, r);
      row.push_back(oneLine(text));
    }
    return row;
  }

  void flushSample(std::string &out) {
    for (const std::string &name : header_) widths_.push_back(displayWidth(name));
    for (const auto &row : sample_)
      for (size_t j = 0; j < row.size(); ++j) widths_[j] = std::max(widths_[j], displayWidth(row[j]));
    for (size_t &w : widths_) w = std::min(w, kTableMaxWidth);
    writeHeader(out);
    for (auto &row : sample_) line(row, out);
    sample_.clear();
    sample_.shrink_to_fit();
  }

  void writeHeader(std::string &out) {
    std::vector<std::string> names = header_, rule;
    line(names, out);
    for (size_t w : widths_) rule.emplace_back(w, '-');
    line(rule, out);
  }

  void line(std::vector<std::string> &cells, std::string &out) {
    for (size_t j = 0; j < cells.size(); ++j) {
      bool last = j + 1 == cells.size();
      std::string cell = fitted(std::move(cells[j]), widths_[j]);
      size_t width = displayWidth(cell);
      size_t pad = widths_[j] > width ? widths_[j] - width : 0;
      if (j == 0) {  // line numbers right-aligned
        out.append(pad, ' ');
        out += cell;
      } else {
        out += cell;
        if (!last) out.append(pad, ' ');
      }
      if (!last) out += "  ";
    }
    out.push_back('\n');
  }

  const std::vector<ArgumentColumn> &columns_;
  std::vector<std::string> header_;
  std::vector<size_t> widths_;
  std::vector<std::vector<std::string>> sample_;  // rows before the widths are known
};

// CSV whose header is itself udfrun input: name:type for every column.
class CsvFormatter : public Formatter {
 public:
  CsvFormatter(const std::vector<ArgumentColumn> &columns, const std::string &resultName, const TypeSpec &resultType)
      : columns_(columns), resultName_(resultName), resultType_(resultType) {}

  std::string header() override {
    std::string out;
    for (const ArgumentColumn &c : columns_) {
      appendCsvField(out, c.name + ":" + c.type.name);
      out.push_back(',');
    }
    appendCsvField(out, resultName_ + ":" + resultType_.name);
    out.push_back('\n');
    return out;
  }

  void block(const InputBlock &input, const SUdfColumn &result, std::string &out) override {
    const SUdfDataBlock *block = input.block.get();
    std::string cell;
    for (int32_t r = 0; r < input.rows(); ++r) {
      for (size_t j = 0; j < columns_.size(); ++j) {
        field(out, cell, *block->udfCols[j], r, shapeAt(input, j, r));
        out.push_back(',');
      }
      if (resultHasRow(result, r)) field(out, cell, result, r, JsonShape::kUnknown);
      out.push_back('\n');
    }
  }

 private:
  static void field(std::string &out, std::string &cell, const SUdfColumn &column, int32_t r, JsonShape shape) {
    if (rowIsNull(column, r)) return;
    if (!IS_VAR_DATA_TYPE(column.colMeta.type) && column.colMeta.type < TSDB_DATA_TYPE_VARBINARY) {
      appendValueText(out, column, r);  // numbers, bools and times never need quotes
      return;
    }
    cell.clear();
    appendValueText(cell, column, r, shape);
    // An empty string must stay quoted, or it would read back as null; so
    // must the word NULL when it is a value.
    appendCsvField(out, cell, cell.empty() || cell == kNullText);
  }

  const std::vector<ArgumentColumn> &columns_;
  std::string resultName_;
  TypeSpec resultType_;
};

// One object a row: {"line":N,"args":{"name":value,...},"result":value}.
// Argument names are the header's, which differ from one another, and live
// in an object of their own, so no name can collide with "line" or "result".
class JsonlFormatter : public Formatter {
 public:
  explicit JsonlFormatter(const std::vector<ArgumentColumn> &columns) : columns_(columns) {
    for (size_t j = 0; j < columns.size(); ++j) {
      std::string key = j == 0 ? "" : ",";
      appendJsonString(key, columns[j].name);
      key.push_back(':');
      keys_.push_back(std::move(key));
    }
  }

  std::string header() override { return {}; }

  void block(const InputBlock &input, const SUdfColumn &result, std::string &out) override {
    const SUdfDataBlock *block = input.block.get();
    char digits[24];
    for (int32_t r = 0; r < input.rows(); ++r) {
      out += "{\"line\":";
      auto [end, ec] = std::to_chars(digits, digits + sizeof digits, input.lines[r]);
      out.append(digits, end);
      out += ",\"args\":{";
      for (size_t j = 0; j < columns_.size(); ++j) {
        out += keys_[j];
        const SUdfColumn &column = *block->udfCols[j];
        if (rowIsNull(column, r)) {
          out += "null";
        } else {
          appendValueJson(out, column, r, shapeAt(input, j, r));
        }
      }
      out += "},\"result\":";
      if (resultHasRow(result, r) && !rowIsNull(result, r)) {
        appendValueJson(out, result, r);
      } else {
        out += "null";
      }
      out += "}\n";
    }
  }

 private:
  const std::vector<ArgumentColumn> &columns_;
  std::vector<std::string> keys_;
};

}  // namespace

void appendCsvField(std::string &out, std::string_view text, bool forceQuotes) {
  if (!forceQuotes && text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += text;
    return;
  }
  out.push_back('"');
  for (size_t start = 0;;) {
    size_t quote = text.find('"', start);
    if (quote == std::string_view::npos) {
      out.append(text.substr(start));
      break;
    }
    out.append(text.substr(start, quote + 1 - start));
    out.push_back('"');
    start = quote + 1;
  }
  out.push_back('"');
}

std::unique_ptr<Formatter> makeFormatter(OutputFormat format, const std::vector<ArgumentColumn> &columns,
                                         const std::string &resultName, const TypeSpec &resultType) {
  switch (format) {
    case OutputFormat::kCsv: return std::make_unique<CsvFormatter>(columns, resultName, resultType);
    case OutputFormat::kJsonl: return std::make_unique<JsonlFormatter>(columns);
    case OutputFormat::kTable: break;
  }
  return std::make_unique<TableFormatter>(columns, resultName);
}

}  // namespace udfrun
