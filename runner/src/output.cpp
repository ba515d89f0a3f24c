#include "udfrun/output.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "udfrun/csv.h"
#include "udfrun/values.h"

namespace udfrun {

namespace {

constexpr const char *kNullText = "NULL";

// The first argument of the row that is null, as the row procedure tests them.
int firstNullArgument(const InputBlock &input, int32_t row) {
  const SUdfDataBlock *block = input.block.get();
  for (int32_t j = 0; j < block->numOfCols; ++j) {
    if (udfColDataIsNull(block->udfCols[j], row)) return j;
  }
  return -1;
}

// Whether the row exists and, when it is not null, holds a value to show.
bool resultHasRow(const SUdfColumn &result, int32_t row) {
  if (row >= result.colData.numOfRows) return false;
  return !IS_VAR_DATA_TYPE(result.colMeta.type) || result.colData.varLenCol.payloadLen > 0 ||
         udfColDataIsNull_var(&result, row);
}

size_t displayWidth(const std::string &s) {
  size_t width = 0;
  for (unsigned char c : s) width += (c & 0xC0) != 0x80;
  return width;
}

// Cells with line breaks or tabs would break the table's alignment.
std::string oneLine(const std::string &s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else out.push_back(c);
  }
  return out;
}

class TableWriter : public ResultWriter {
 public:
  TableWriter(std::ostream &out, const std::vector<ArgumentColumn> &columns, const std::string &resultName)
      : out_(out), columns_(columns) {
    header_.push_back("line");
    for (const ArgumentColumn &c : columns) header_.push_back(c.name);
    header_.push_back(resultName);
  }

  void block(const InputBlock &input, const SUdfColumn &result) override {
    size_t cols = columns_.size();
    for (int32_t r = 0; r < input.rows(); ++r) {
      std::vector<std::string> row;
      row.push_back(std::to_string(input.lines[r]));
      for (size_t j = 0; j < cols; ++j) {
        size_t cell = r * cols + j;
        row.push_back(input.nullCells[cell] ? kNullText : oneLine(input.cells[cell]));
      }
      if (!resultHasRow(result, r)) {
        row.push_back("(no result)");
      } else if (udfColDataIsNull(&result, r)) {
        int arg = firstNullArgument(input, r);
        row.push_back(arg < 0 ? kNullText : fmt::format("{}  <- {} is null", kNullText, columns_[arg].name));
      } else {
        row.push_back(oneLine(valueText(result, r)));
      }
      rows_.push_back(std::move(row));
    }
  }

  void finish() override {
    std::vector<size_t> widths(header_.size());
    for (size_t j = 0; j < header_.size(); ++j) widths[j] = displayWidth(header_[j]);
    for (const auto &row : rows_)
      for (size_t j = 0; j < row.size(); ++j) widths[j] = std::max(widths[j], displayWidth(row[j]));
    auto line = [&](const std::vector<std::string> &cells) {
      std::string text;
      for (size_t j = 0; j < cells.size(); ++j) {
        bool last = j + 1 == cells.size();
        size_t pad = widths[j] - displayWidth(cells[j]);
        if (j == 0) text += std::string(pad, ' ') + cells[j];  // line numbers right-aligned
        else text += cells[j] + (last ? "" : std::string(pad, ' '));
        if (!last) text += "  ";
      }
      out_ << text << '\n';
    };
    line(header_);
    std::vector<std::string> rule;
    for (size_t w : widths) rule.push_back(std::string(w, '-'));
    line(rule);
    for (const auto &row : rows_) line(row);
  }

 private:
  std::ostream &out_;
  const std::vector<ArgumentColumn> &columns_;
  std::vector<std::string> header_;
  std::vector<std::vector<std::string>> rows_;
};

// CSV whose header is itself udfrun input: name:type for every column.
class CsvWriter : public ResultWriter {
 public:
  CsvWriter(std::ostream &out, const std::vector<ArgumentColumn> &columns, const std::string &resultName,
            const TypeSpec &resultType)
      : out_(out), columns_(columns) {
    std::string header;
    for (const ArgumentColumn &c : columns) header += csvQuote(c.name + ":" + c.type.name) + ",";
    out_ << header << csvQuote(resultName + ":" + resultType.name) << '\n';
  }

  void block(const InputBlock &input, const SUdfColumn &result) override {
    size_t cols = columns_.size();
    std::string text;
    for (int32_t r = 0; r < input.rows(); ++r) {
      for (size_t j = 0; j < cols; ++j) {
        size_t cell = r * cols + j;
        // An empty string must stay quoted, or it would read back as null;
        // so must the word NULL when it was a value.
        const std::string &value = input.cells[cell];
        bool keepQuoted = !input.nullCells[cell] && (value.empty() || value == kNullText);
        text += input.nullCells[cell] ? std::string() : csvQuote(value, keepQuoted);
        text += ',';
      }
      if (resultHasRow(result, r) && !udfColDataIsNull(&result, r)) {
        std::string value = valueText(result, r);
        text += csvQuote(value, value.empty() || value == kNullText);
      }
      text += '\n';
    }
    out_ << text;
  }

 private:
  std::ostream &out_;
  const std::vector<ArgumentColumn> &columns_;
};

class JsonlWriter : public ResultWriter {
 public:
  JsonlWriter(std::ostream &out, const std::vector<ArgumentColumn> &columns, const std::string &resultName)
      : out_(out), columns_(columns), resultName_(resultName) {}

  void block(const InputBlock &input, const SUdfColumn &result) override {
    const SUdfDataBlock *block = input.block.get();
    for (int32_t r = 0; r < input.rows(); ++r) {
      nlohmann::ordered_json row;
      row["line"] = input.lines[r];
      for (size_t j = 0; j < columns_.size(); ++j) {
        const SUdfColumn &column = *block->udfCols[j];
        if (input.nullCells[r * columns_.size() + j] || udfColDataIsNull(&column, r)) {
          row[columns_[j].name] = nullptr;
        } else if (columns_[j].type.code == TSDB_DATA_TYPE_JSON) {
          row[columns_[j].name] = nlohmann::ordered_json::parse(input.cells[r * columns_.size() + j]);
        } else {
          row[columns_[j].name] = valueJson(column, r);
        }
      }
      if (resultHasRow(result, r) && !udfColDataIsNull(&result, r)) {
        row[resultName_] = valueJson(result, r);
      } else {
        row[resultName_] = nullptr;
      }
      out_ << row.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    }
  }

 private:
  std::ostream &out_;
  const std::vector<ArgumentColumn> &columns_;
  std::string resultName_;
};

}  // namespace

std::unique_ptr<ResultWriter> makeResultWriter(OutputFormat format, std::ostream &out,
                                               const std::vector<ArgumentColumn> &columns,
                                               const std::string &resultName, const TypeSpec &resultType) {
  switch (format) {
    case OutputFormat::kCsv: return std::make_unique<CsvWriter>(out, columns, resultName, resultType);
    case OutputFormat::kJsonl: return std::make_unique<JsonlWriter>(out, columns, resultName);
    case OutputFormat::kTable: break;
  }
  return std::make_unique<TableWriter>(out, columns, resultName);
}

}  // namespace udfrun
