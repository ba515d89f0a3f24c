#include "dictionary.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <stdexcept>

#include "block_bytes.h"
#include "udfhost/types.h"
#include "values/json.h"
#include "values/unicode.h"
#include "values/values.h"

namespace udffuzz {

namespace {

// The engine takes no longer dictionary entry.
constexpr size_t kMaxEntry = 64;
// Seeds a run starts from: enough rows that each pair of string constants
// is likely among them.
constexpr int kSeedBlocks = 128;

// The layout's kind byte of a JSON value (block_bytes.h).
constexpr char kJsonBigint = 2, kJsonDouble = 3, kJsonString = 4;

template <typename T>
std::string raw(T value) {
  std::string out(sizeof(T), '\0');
  std::memcpy(out.data(), &value, sizeof(T));
  return out;
}

std::string ucs4(std::string_view utf8) {
  std::string out;
  try {
    udfrun::appendUtf8AsUcs4(out, utf8);
  } catch (const std::invalid_argument &) {
    out.clear();
  }
  return out;
}

// The most bytes (characters for UCS-4) a length byte of the type may give.
size_t mostUnits(const udfrun::TypeSpec &type) {
  size_t most = type.maxContent > 0 ? static_cast<size_t>(type.maxContent) : 0;
  if (type.code == TSDB_DATA_TYPE_NCHAR || type.code == TSDB_DATA_TYPE_JSON) most /= 4;
  return std::min<size_t>(most, 255);
}

class Entries {
 public:
  void add(std::string entry) {
    if (!entry.empty() && entry.size() <= kMaxEntry && seen_.insert(entry).second) out_.push_back(std::move(entry));
  }
  std::vector<std::string> take() { return std::move(out_); }

 private:
  std::vector<std::string> out_;
  std::set<std::string> seen_;
};

void addIntegers(Entries &entries, const udfrun::FuzzConstants &c, int32_t bytes) {
  for (int64_t v : c.integers) {
    for (int64_t delta : {0, -1, 1}) {
      int64_t value;
      if (__builtin_add_overflow(v, delta, &value)) continue;
      uint64_t bits = static_cast<uint64_t>(value);
      if (bytes < 8) {
        // Only values the width holds, signed or unsigned.
        int shift = 64 - 8 * bytes;
        if (static_cast<int64_t>(bits << shift) >> shift != value && bits >> (8 * bytes) != 0) continue;
      }
      entries.add(raw(bits).substr(0, static_cast<size_t>(bytes)));
    }
  }
}

}  // namespace

std::vector<std::string> dictionaryEntries(const udfrun::FuzzConstants &c,
                                           const std::vector<udfrun::ArgumentColumn> &columns) {
  Entries entries;
  for (const udfrun::ArgumentColumn &column : columns) {
    const udfrun::TypeSpec &type = column.type;
    // By how the type's bytes hold a value (its row), not by its code.
    switch (udfhost::typeRowOf(type.code)->form) {
      case udfhost::Form::kSigned:
      case udfhost::Form::kUnsigned:
      case udfhost::Form::kTimestamp: addIntegers(entries, c, type.bytes); break;
      case udfhost::Form::kFloat:
        if (type.bytes == 4) {
          for (float f : c.floats) entries.add(raw(f));
        } else {
          for (double d : c.reals) entries.add(raw(d));
        }
        break;
      case udfhost::Form::kText:
        for (const std::string &s : c.strings) {
          if (s.size() <= mostUnits(type)) entries.add(static_cast<char>(s.size()) + s);
          entries.add(s);
        }
        break;
      case udfhost::Form::kUcs4:
        for (const std::string &s : c.strings) {
          std::string wide = ucs4(s);
          if (!wide.empty() && wide.size() / 4 <= mostUnits(type)) entries.add(static_cast<char>(wide.size() / 4) + wide);
        }
        break;
      case udfhost::Form::kJson:
        for (int64_t v : c.integers) entries.add(kJsonBigint + raw(v));
        for (double d : c.reals) entries.add(kJsonDouble + raw(d));
        for (const std::string &s : c.strings) {
          // A key as it opens an object, and a string value as it closes one.
          std::string quoted;
          udfrun::appendJsonString(quoted, s);
          entries.add(ucs4("{" + quoted + ":"));
          entries.add(ucs4(quoted + "}"));
          std::string whole = ucs4(quoted);
          if (whole.size() / 4 <= mostUnits(type)) entries.add(kJsonString + (static_cast<char>(whole.size() / 4) + whole));
        }
        break;
      default: break;
    }
  }
  return entries.take();
}

std::string dictionaryText(const std::vector<std::string> &entries) {
  std::string out = "# The plug-in's own values, as udfrun's coverage driver lays them out in an input\n";
  for (const std::string &entry : entries) {
    out.push_back('"');
    for (unsigned char b : entry) {
      if (b >= 0x20 && b < 0x7f && b != '"' && b != '\\') {
        out.push_back(static_cast<char>(b));
      } else {
        out += fmt::format("\\x{:02x}", b);
      }
    }
    out += "\"\n";
  }
  return out;
}

int writeConstantSeeds(const udfrun::FuzzConstants &constants, const std::vector<udfrun::ArgumentColumn> &columns,
                       int32_t maxRows, const std::string &dir) {
  if (constants.empty() || maxRows <= 0 || columns.empty()) return 0;
  std::mt19937_64 rng(1);
  size_t longest = longestInput(columns, maxRows);
  int written = 0;
  for (int n = 1; n <= kSeedBlocks; ++n) {
    int32_t rows = std::min<int32_t>(maxRows, 8);
    std::string bytes;
    while (rows > 0) {
      std::vector<udfhost::Column> built;
      for (const udfrun::ArgumentColumn &column : columns) {
        udfhost::Column values(column.type.code, column.type.bytes);
        for (int32_t r = 0; r < rows; ++r) {
          std::optional<std::string> text = udfrun::drawConstant(constants, column.type, rng);
          const udfrun::TypeRow *row = udfrun::typeRowOf(column.type.code);
          if (!text && row != nullptr && !row->edges.empty()) text = std::string(row->edges[rng() % row->edges.size()]);
          bool stored = false;
          if (text) {
            try {
              udfrun::appendValue(values, column.type, *text);
              stored = true;
            } catch (const std::invalid_argument &) {
            }
          }
          if (!stored) values.appendNull();
        }
        built.push_back(std::move(values));
      }
      udfhost::Block block(rows, std::move(built));
      bytes = encodeBlock(*block.get(), columns, 0);
      if (bytes.size() <= longest) break;
      rows /= 2;
    }
    if (rows == 0) continue;
    std::ofstream out(fmt::format("{}/constants-{}", dir, n), std::ios::binary | std::ios::trunc);
    out << bytes;
    if (out.flush()) ++written;
  }
  return written;
}

}  // namespace udffuzz
