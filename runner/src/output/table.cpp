#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "values/csv_field.h"
#include "output/formatters.h"
#include "output/rows.h"
#include "values/values.h"

namespace udfrun {

namespace {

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

}  // namespace

std::unique_ptr<Formatter> makeTableFormatter(const std::vector<ArgumentColumn> &columns, const std::string &resultName) {
  return std::make_unique<TableFormatter>(columns, resultName);
}

}  // namespace udfrun
