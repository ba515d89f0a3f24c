#include "udfrun/input.h"

#include <fmt/format.h>

#include <new>
#include <stdexcept>

#include "udfrun/values.h"

namespace udfrun {

namespace {

bool isNullField(const CsvField &field) { return !field.quoted && (field.text.empty() || field.text == "NULL"); }

}  // namespace

InputReader::InputReader(std::string_view text, int32_t blockRows) : csv_(text) {
  std::optional<CsvRecord> header = csv_.next();
  if (!header) {
    throw InputError({1, 1}, "no header row; the first line names the columns, like temperature:int,site:varchar");
  }
  if (header->fields.size() == 1 && header->fields[0].text.empty() && !header->fields[0].quoted) {
    throw InputError(header->where, "empty header row");
  }
  for (const CsvField &field : header->fields) {
    size_t colon = field.text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
      throw InputError(field.where, fmt::format("header field '{}' needs a name and a type, like temperature:int",
                                                field.text));
    }
    try {
      TypeSpec type = parseTypeSpec(field.text.substr(colon + 1));
      checkBlockFits(type, blockRows);
      columns_.push_back({field.text.substr(0, colon), type});
    } catch (const std::invalid_argument &e) {
      throw InputError(field.where, fmt::format("column '{}': {}", field.text.substr(0, colon), e.what()));
    }
  }
  if (columns_.size() > static_cast<size_t>(INT32_MAX)) {
    throw InputError(header->where, "too many columns");
  }
}

std::optional<InputBlock> InputReader::nextBlock(int32_t maxRows) {
  InputBlock out;
  std::vector<udfhost::Column> columns;
  for (const ArgumentColumn &c : columns_) columns.emplace_back(c.type.code, c.type.bytes);

  int32_t rows = 0;
  while (rows < maxRows) {
    std::optional<CsvRecord> record = csv_.next();
    if (!record) break;
    if (record->fields.size() != columns_.size()) {
      SourcePosition where = record->fields.size() > columns_.size() ? record->fields[columns_.size()].where
                                                                     : record->where;
      throw InputError(where, fmt::format("expected {} fields, found {}", columns_.size(), record->fields.size()));
    }
    for (size_t j = 0; j < columns_.size(); ++j) {
      const CsvField &field = record->fields[j];
      bool null = isNullField(field);
      try {
        if (null) {
          columns[j].appendNull();
        } else {
          appendValue(columns[j], columns_[j].type, field.text);
        }
      } catch (const std::invalid_argument &e) {
        throw InputError(field.where, fmt::format("column '{}' ({}): {}", columns_[j].name, columns_[j].type.name,
                                                  e.what()));
      } catch (const std::bad_alloc &) {
        throw InputError(field.where, fmt::format("column '{}': out of memory", columns_[j].name));
      }
      out.cells.push_back(field.text);
      out.nullCells.push_back(null);
    }
    out.lines.push_back(record->where.line);
    ++rows;
  }
  if (rows == 0) return std::nullopt;
  out.index = blocksRead_++;
  out.firstRow = rowsRead_;
  rowsRead_ += rows;
  out.block = udfhost::Block(rows, std::move(columns));
  return out;
}

}  // namespace udfrun
