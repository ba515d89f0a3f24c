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

// CSV whose header is itself udfrun input: name:type for every column.
class CsvFormatter : public Formatter {
 public:
  CsvFormatter(const std::vector<ArgumentColumn> &columns, const std::string &resultName, const TypeSpec &resultType)
      : columns_(columns), resultName_(resultName), resultType_(resultType) {}

  std::string header() override {
    std::string out;
    for (const ArgumentColumn &c : columns_) {
      std::string field = c.name + ":" + c.type.name;
      // Unquoted, a first name that starts with U+FEFF would read back as a
      // byte-order mark.
      appendCsvField(out, field, (out.empty() && field.starts_with(kByteOrderMark)) || hasOuterSpace(field));
      out.push_back(',');
    }
    appendCsvField(out, resultColumnName() + ":" + resultType_.name);
    out.push_back('\n');
    return out;
  }

  // A row whose every field reads back as written is its input record again.
  bool copiesVerbatimRows() const override { return true; }

  void block(const InputBlock &input, const SUdfColumn &result, std::string &out) override {
    const SUdfDataBlock *block = input.block.get();
    // Each column's writer, chosen once a block rather than once a value
    // (local: blocks may be formatted on several threads at once).
    std::vector<Writer> writers(columns_.size());
    for (size_t j = 0; j < columns_.size(); ++j) writers[j] = textWriterFor(*block->udfCols[j]);
    const Writer resultWriter = textWriterFor(result);
    std::string cell;
    std::vector<JsonCells> jsonCells(columns_.size());
    const bool verbatim = input.verbatim.size() == static_cast<size_t>(input.rows());
    // The input's size and a short result a row: growing by doubling would
    // copy the block's text once more.
    if (verbatim) out.reserve(out.size() + input.text.size() + 8 * static_cast<size_t>(input.rows()));
    for (int32_t r = 0; r < input.rows(); ++r) {
      if (verbatim && input.verbatim[r].length != InputBlock::kNotVerbatim) {
        out.append(input.text, input.verbatim[r].start, input.verbatim[r].length);
        out.push_back(',');
      } else if (verbatim && input.verbatim[r].fields != InputBlock::kNotVerbatim) {
        // Field by field: copied where the input's bytes are the output's.
        const FieldCopy *copies = input.fieldCopies.data() + input.verbatim[r].fields;
        for (size_t j = 0; j < columns_.size(); ++j) {
          if (copies[j].formatted()) {
            argument(out, cell, jsonCells[j], writers[j], *block->udfCols[j], r, shapeAt(input, j, r));
          } else {
            out.append(input.text, copies[j].start, copies[j].length);
            out.append(kCopySuffixes[copies[j].suffix]);
          }
          out.push_back(',');
        }
      } else {
        for (size_t j = 0; j < columns_.size(); ++j) {
          argument(out, cell, jsonCells[j], writers[j], *block->udfCols[j], r, shapeAt(input, j, r));
          out.push_back(',');
        }
      }
      if (resultHasRow(result, r)) field(out, cell, resultWriter, result, r, JsonShape::kUnknown);
      out.push_back('\n');
    }
  }

 private:
  static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

  // The function's name, unless an argument has it: names in a header must
  // differ, so that the output reads back as input. Then the name with
  // ".result", and a number after that when that is taken too.
  std::string resultColumnName() const {
    auto taken = [&](const std::string &name) {
      return std::any_of(columns_.begin(), columns_.end(), [&](const ArgumentColumn &c) { return c.name == name; });
    };
    if (!taken(resultName_)) return resultName_;
    std::string name = resultName_ + ".result";
    for (int n = 2; taken(name); ++n) name = fmt::format("{}.result{}", resultName_, n);
    return name;
  }

  // A block's JSON values repeat (settings, tags, units): each of the first
  // few distinct ones is formatted once, by its stored bytes and shape. A
  // column whose first values never repeat stops being looked up.
  struct JsonCells {
    struct Entry {
      std::string stored;
      JsonShape shape;
      std::string text;
    };
    static constexpr size_t kEntries = 16, kTries = 64;
    std::vector<Entry> entries;
    size_t hits = 0, misses = 0;
  };

  static void argument(std::string &out, std::string &cell, JsonCells &cells, Writer write, const SUdfColumn &column,
                       int32_t r, JsonShape shape) {
    if (column.colMeta.type != TSDB_DATA_TYPE_JSON || rowIsNull(column, r) ||
        (cells.hits == 0 && cells.misses >= JsonCells::kTries)) {
      field(out, cell, write, column, r, shape);
      return;
    }
    const char *value = udfColDataGetData(&column, r);
    std::string_view stored(value, static_cast<size_t>(udfColVarValueSize(TSDB_DATA_TYPE_JSON, value)));
    for (const JsonCells::Entry &e : cells.entries) {
      if (e.shape == shape && e.stored == stored) {
        ++cells.hits;
        out += e.text;
        return;
      }
    }
    ++cells.misses;
    size_t at = out.size();
    field(out, cell, write, column, r, shape);
    if (cells.entries.size() < JsonCells::kEntries) {
      cells.entries.push_back({std::string(stored), shape, out.substr(at)});
    }
  }

  static void field(std::string &out, std::string &cell, Writer write, const SUdfColumn &column, int32_t r,
                    JsonShape shape) {
    if (rowIsNull(column, r)) return;
    const TypeRow *row = typeRowOf(column.colMeta.type);
    if (row != nullptr && !row->mayNeedQuotes) {
      write(out, column, r, shape);  // numbers, bools and times never need quotes
      return;
    }
    cell.clear();
    write(cell, column, r, shape);
    // An empty string must stay quoted, or it would read back as null; so
    // must the word NULL when it is a value.
    appendCsvField(out, cell, readsAsNull(cell));
  }

  const std::vector<ArgumentColumn> &columns_;
  std::string resultName_;
  TypeSpec resultType_;
};

}  // namespace

std::unique_ptr<Formatter> makeCsvFormatter(const std::vector<ArgumentColumn> &columns, const std::string &resultName,
                                            const TypeSpec &resultType) {
  return std::make_unique<CsvFormatter>(columns, resultName, resultType);
}

}  // namespace udfrun
