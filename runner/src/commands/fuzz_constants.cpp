#include "commands/fuzz_constants.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "commands/cases/cases.h"
#include "udfhost/elf_constants.h"
#include "udfhost/types.h"
#include "values/json.h"
#include "values/unicode.h"
#include "veskudf.h"

namespace udfrun {

namespace {

// Past this many a list takes no more: a draw should still hit each often.
constexpr size_t kMaxEach = 1024;
constexpr size_t kMaxStringBytes = 255;

template <typename T>
void keep(std::vector<T> &list, const T &value) {
  if (list.size() < kMaxEach && std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

// Floats by their bits: -0 and 0 are two constants.
void keepFloat(std::vector<float> &list, float value) {
  for (float f : list) {
    if (std::bit_cast<uint32_t>(f) == std::bit_cast<uint32_t>(value)) return;
  }
  if (list.size() < kMaxEach) list.push_back(value);
}

template <typename T>
std::string shortest(T value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, ec == std::errc() ? end : buffer);
}

size_t characters(std::string_view utf8) {
  size_t n = 0;
  for (size_t i = 0; i < utf8.size();) {
    size_t length = utf8Length(utf8, i);
    i += length ? length : 1;
    ++n;
  }
  return n;
}

// Keys and strings of a JSON value as strings, its numbers as numbers.
void addJsonParts(FuzzConstants &constants, const nlohmann::json &value, int depth = 0) {
  if (depth > 16) return;
  if (value.is_object()) {
    for (const auto &[key, member] : value.items()) {
      constants.addString(key);
      addJsonParts(constants, member, depth + 1);
    }
  } else if (value.is_array()) {
    for (const nlohmann::json &element : value) addJsonParts(constants, element, depth + 1);
  } else if (value.is_string()) {
    constants.addString(value.get<std::string>());
  } else if (value.is_number_integer()) {
    constants.addInteger(value.get<int64_t>());
  } else if (value.is_number()) {
    constants.addReal(value.get<double>());
  }
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One dictionary line's entry: optional name=, then "..." with escapes.
std::optional<std::string> dictionaryEntry(std::string_view line) {
  size_t open = line.find('"');
  if (open == std::string_view::npos || line.size() < open + 2 || line.back() != '"') return std::nullopt;
  std::string_view name = trimmed(line.substr(0, open));
  if (!name.empty() && name.back() != '=') return std::nullopt;
  std::string_view body = line.substr(open + 1, line.size() - open - 2);
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c != '\\') {
      if (c == '"') return std::nullopt;
      out.push_back(c);
      continue;
    }
    if (++i == body.size()) return std::nullopt;
    if (body[i] == '\\' || body[i] == '"') {
      out.push_back(body[i]);
    } else if (body[i] == 'x' && i + 2 < body.size() && hexDigit(body[i + 1]) >= 0 && hexDigit(body[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexDigit(body[i + 1]) * 16 + hexDigit(body[i + 2])));
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

template <typename T>
const T *pick(const std::vector<T> &list, std::mt19937_64 &rng) {
  return list.empty() ? nullptr : &list[rng() % list.size()];
}

// An integer constant or a neighbour of it (bounds are often off by one),
// when the type's range holds it.
std::optional<std::string> integerConstant(const FuzzConstants &c, const TypeSpec &type, std::mt19937_64 &rng) {
  bool isUnsigned = type.code >= TSDB_DATA_TYPE_UTINYINT && type.code <= TSDB_DATA_TYPE_UBIGINT;
  int bits = 8 * type.bytes;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const int64_t *v = pick(c.integers, rng);
    if (v == nullptr) return std::nullopt;
    int64_t delta = static_cast<int64_t>(rng() % 3) - 1;
    int64_t value;
    if (__builtin_add_overflow(*v, delta, &value)) value = *v;
    if (isUnsigned) {
      if (bits == 64) return fmt::format("{}", static_cast<uint64_t>(value));
      if (value >= 0 && value <= static_cast<int64_t>((uint64_t{1} << bits) - 1)) return fmt::format("{}", value);
    } else {
      if (bits == 64) return fmt::format("{}", value);
      int64_t most = (int64_t{1} << (bits - 1)) - 1;
      if (value >= -most - 1 && value <= most) return fmt::format("{}", value);
    }
  }
  return std::nullopt;
}

// A string constant that the type's width holds.
const std::string *fittingString(const FuzzConstants &c, const TypeSpec &type, std::mt19937_64 &rng) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const std::string *s = pick(c.strings, rng);
    if (s == nullptr) return nullptr;
    bool ucs4 = udfhost::typeRowOf(type.code)->form == udfhost::Form::kUcs4;
    size_t size = ucs4 ? characters(*s) * 4 : s->size();
    if (size <= static_cast<size_t>(type.maxContent)) return s;
  }
  return nullptr;
}

// A JSON value of the constants: most often an object whose keys and
// values are string constants, as a function that looks up one key and
// compares its value sees; or a string or a number alone.
std::optional<std::string> jsonConstant(const FuzzConstants &c, std::mt19937_64 &rng) {
  auto number = [&]() -> std::optional<std::string> {
    if (!c.integers.empty() && (c.reals.empty() || rng() % 2)) return fmt::format("{}", *pick(c.integers, rng));
    if (const double *d = pick(c.reals, rng)) {
      std::string text = shortest(*d);
      if (text.find_first_of(".en") == std::string::npos) text += ".0";
      return text;
    }
    return std::nullopt;
  };
  auto string = [&]() -> std::optional<std::string> {
    const std::string *s = pick(c.strings, rng);
    if (s == nullptr) return std::nullopt;
    std::string out;
    appendJsonString(out, *s);
    return out;
  };
  switch (rng() % 8) {
    case 0: return number();
    case 1: return string();
    default: {
      if (c.strings.empty()) return number();
      std::string out = "{";
      int members = 1 + static_cast<int>(rng() % 2);
      for (int m = 0; m < members; ++m) {
        if (m > 0) out.push_back(',');
        appendJsonString(out, *pick(c.strings, rng));
        out.push_back(':');
        uint64_t kind = rng() % 8;
        std::optional<std::string> value = kind < 5 ? string() : kind < 7 ? number() : std::optional<std::string>();
        out += value ? *value : (rng() % 2 ? "true" : "null");
      }
      out.push_back('}');
      return out;
    }
  }
}

}  // namespace

void FuzzConstants::addReal(double value) {
  if (!std::isfinite(value)) return;
  keep(reals, value);
  if (static_cast<double>(static_cast<float>(value)) == value) keepFloat(floats, static_cast<float>(value));
  if (value == std::trunc(value) && std::fabs(value) < 9.2e18) keep(integers, static_cast<int64_t>(value));
}

void FuzzConstants::addInteger(int64_t value) {
  keep(integers, value);
  keep(reals, static_cast<double>(value));
}

void FuzzConstants::addString(std::string_view text) {
  if (text.empty() || text.size() > kMaxStringBytes || !isUtf8(text)) return;
  keep(strings, std::string(text));
}

void FuzzConstants::addText(std::string_view text) {
  std::string_view s = trimmed(text);
  int64_t integer;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), integer);
  if (!s.empty() && ec == std::errc() && end == s.data() + s.size()) {
    addInteger(integer);
    return;
  }
  double real;
  auto [realEnd, realEc] = std::from_chars(s.data(), s.data() + s.size(), real);
  if (!s.empty() && realEc == std::errc() && realEnd == s.data() + s.size()) {
    addReal(real);
    return;
  }
  addString(text);
}

void addPluginConstants(FuzzConstants &constants, const std::string &pluginPath) {
  std::optional<udfhost::ElfConstants> found = udfhost::readElfConstants(pluginPath);
  if (!found) return;
  for (double d : found->doubles) constants.addReal(d);
  for (float f : found->floats) {
    keepFloat(constants.floats, f);
    keep(constants.reals, static_cast<double>(f));
  }
  for (int64_t i : found->integers) keep(constants.integers, i);
  for (const std::string &s : found->strings) constants.addString(s);
}

void addCaseFileConstants(FuzzConstants &constants, const std::string &path) {
  std::vector<CaseGroup> groups = parseCases(readCaseFile(path));
  for (const CaseGroup &group : groups) {
    for (const Case &c : group.cases) {
      for (size_t j = 0; j < c.arguments.size() && j < group.arguments.size(); ++j) {
        const CaseField &field = c.arguments[j];
        if (field.null()) continue;
        int16_t code = group.arguments[j].type.code;
        std::pair<int16_t, std::string> value{code, field.text};
        if (constants.typed.size() < kMaxEach &&
            std::find(constants.typed.begin(), constants.typed.end(), value) == constants.typed.end()) {
          constants.typed.push_back(std::move(value));
        }
        if (code == TSDB_DATA_TYPE_JSON) {
          nlohmann::json doc = nlohmann::json::parse(field.text, nullptr, false);
          if (!doc.is_discarded()) addJsonParts(constants, doc);
        } else {
          constants.addText(field.text);
        }
      }
      if (!c.expectsError && !c.expected.null()) constants.addText(c.expected.text);
    }
  }
}

std::vector<std::string> readDictionary(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::invalid_argument(fmt::format("{}: cannot open the dictionary", path));
  std::vector<std::string> entries;
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    std::string_view s = trimmed(line);
    if (s.empty() || s.front() == '#') continue;
    std::optional<std::string> entry = dictionaryEntry(s);
    if (!entry) {
      throw std::invalid_argument(fmt::format(
          "{}:{}: not a dictionary entry; write one quoted entry a line, like \"key\" or name=\"\\x01\\xff\"", path,
          number));
    }
    entries.push_back(std::move(*entry));
  }
  return entries;
}

void addDictionary(FuzzConstants &constants, const std::string &path) {
  for (const std::string &entry : readDictionary(path)) constants.addText(entry);
}

std::optional<std::string> drawConstant(const FuzzConstants &c, const TypeSpec &type, std::mt19937_64 &rng) {
  // A case file's own value of the type, one time in two when there are any.
  if (!c.typed.empty() && rng() % 2 == 0) {
    for (int attempt = 0; attempt < 4; ++attempt) {
      const auto &[code, text] = c.typed[rng() % c.typed.size()];
      if (code == type.code) return text;
    }
  }
  // By how the type's bytes hold a value (its row), not by its code.
  switch (udfhost::typeRowOf(type.code)->form) {
    case udfhost::Form::kSigned:
    case udfhost::Form::kUnsigned:
    case udfhost::Form::kTimestamp: {
      TypeSpec width = type;
      if (udfhost::typeRowOf(type.code)->form == udfhost::Form::kTimestamp) width.bytes = 8;
      return integerConstant(c, width, rng);
    }
    case udfhost::Form::kFloat:
      if (type.bytes == 4) {
        if (const float *f = pick(c.floats, rng)) return shortest(*f);
      } else if (const double *d = pick(c.reals, rng)) {
        return shortest(*d);
      }
      return std::nullopt;
    case udfhost::Form::kText:
    case udfhost::Form::kUcs4:
      if (const std::string *s = fittingString(c, type, rng)) return *s;
      return std::nullopt;
    case udfhost::Form::kJson: return jsonConstant(c, rng);
    default: return std::nullopt;
  }
}

}  // namespace udfrun
