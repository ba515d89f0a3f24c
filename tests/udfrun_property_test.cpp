// udfrun against a reference reader of its own rules, on typed CSV made at
// random: every value of the CSV and the JSON Lines output must be the value
// the reference read from the input. The reference shares no code with
// udfrun: its CSV reader is written here, numbers go through strtod() and
// strtoull(), times through timegm(), JSON through nlohmann::json.
//
// UDFRUN_PROPERTY_FILES and UDFRUN_PROPERTY_SEED set how many files and from
// which seed (default 40 from seed 1); a failure names the seed and file.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "subprocess.h"

namespace {

using nlohmann::json;

enum class Kind { kInt, kBigint, kUint, kSmallint, kDouble, kFloat, kBool, kVarchar, kNchar, kTimestamp, kJson };

struct ColumnType {
  Kind kind;
  const char *name;
};

constexpr ColumnType kTypes[] = {
    {Kind::kInt, "int"},         {Kind::kBigint, "bigint"}, {Kind::kUint, "uint"},
    {Kind::kSmallint, "smallint"}, {Kind::kDouble, "double"}, {Kind::kFloat, "float"},
    {Kind::kBool, "bool"},       {Kind::kVarchar, "varchar"}, {Kind::kNchar, "nchar"},
    {Kind::kTimestamp, "timestamp"}, {Kind::kJson, "json"},
};

// A value as the reference reads it.
struct Value {
  bool null = false;
  std::string text;  // integers: canonical decimal; varchar, nchar: the bytes
  double number = 0; // double, float
  bool flag = false;
  int64_t millis = 0;
  json document;
};

// ---- The reference reader ------------------------------------------------

struct Field {
  std::string text;
  bool quoted = false;
};

struct Record {
  int64_t line = 0;  // where it starts
  std::vector<Field> fields;
};

// RFC 4180 with udfrun's additions: CR, LF or CRLF end a line, blank lines
// are skipped, and a byte-order mark before the header is dropped.
std::vector<Record> readCsv(const std::string &text) {
  std::vector<Record> records;
  size_t i = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  int64_t line = 1;
  auto lineEnd = [&](size_t at) { return text[at] == '\n' || text[at] == '\r'; };
  auto skipLineEnd = [&] {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    ++i;
    ++line;
  };
  while (i < text.size()) {
    if (lineEnd(i)) {
      skipLineEnd();
      continue;
    }
    Record record;
    record.line = line;
    for (;;) {
      Field field;
      if (i < text.size() && text[i] == '"') {
        field.quoted = true;
        for (++i; i < text.size(); ++i) {
          if (text[i] == '"') {
            if (i + 1 < text.size() && text[i + 1] == '"') {
              field.text.push_back('"');
              ++i;
              continue;
            }
            break;
          }
          if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) ++line;
          field.text.push_back(text[i]);
        }
        ++i;  // the closing quote
      } else {
        while (i < text.size() && text[i] != ',' && !lineEnd(i)) field.text.push_back(text[i++]);
      }
      record.fields.push_back(field);
      if (i < text.size() && text[i] == ',') {
        ++i;
        continue;
      }
      break;
    }
    records.push_back(record);
    if (i < text.size()) skipLineEnd();
  }
  return records;
}

bool isUtf8(const std::string &s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d >> 6) != 2) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

std::string trimmed(const std::string &s) {
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// An RFC 3339 time with udfrun's relaxations (see the README), or
// milliseconds since the epoch.
std::optional<int64_t> readTime(const std::string &raw) {
  std::string s = trimmed(raw);
  char *end = nullptr;
  errno = 0;
  long long ms = std::strtoll(s.c_str(), &end, 10);
  if (!s.empty() && *end == '\0' && errno == 0) return ms;
  int y, mo, d, h = 0, mi = 0, sec = 0, n = 0;
  if (std::sscanf(s.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &n) != 3 || n != 10) return std::nullopt;
  size_t at = 10;
  int64_t fraction = 0;
  if (at < s.size()) {
    if (s[at] != 'T' && s[at] != 't' && s[at] != ' ') return std::nullopt;
    if (std::sscanf(s.c_str() + at + 1, "%2d:%2d%n", &h, &mi, &n) != 2 || n != 5) return std::nullopt;
    at += 6;
    if (at < s.size() && s[at] == ':') {
      if (std::sscanf(s.c_str() + at + 1, "%2d%n", &sec, &n) != 1 || n != 2) return std::nullopt;
      at += 3;
      if (at < s.size() && s[at] == '.') {
        size_t digits = 0;
        for (++at; at < s.size() && std::isdigit(static_cast<unsigned char>(s[at])); ++at, ++digits) {
          if (digits < 3) fraction = fraction * 10 + (s[at] - '0');
        }
        for (; digits < 3; ++digits) fraction *= 10;
      }
    }
  }
  int64_t offsetMinutes = 0;
  if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) {
    ++at;
  } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    int oh = 0, om = 0;
    if (std::sscanf(s.c_str() + at + 1, "%2d%n", &oh, &n) != 1 || n != 2) return std::nullopt;
    size_t next = at + 3;
    if (next < s.size() && s[next] == ':') {
      if (std::sscanf(s.c_str() + next + 1, "%2d%n", &om, &n) != 1 || n != 2) return std::nullopt;
      next += 3;
    }
    offsetMinutes = (s[at] == '+' ? 1 : -1) * (oh * 60 + om);
    at = next;
  }
  if (at != s.size()) return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  int64_t seconds = static_cast<int64_t>(timegm(&tm)) - offsetMinutes * 60;
  return seconds * 1000 + fraction;
}

// What a field holds, by the README's rules; nothing when it is refused.
std::optional<Value> readValue(Kind kind, const Field &f) {
  Value v;
  if (!f.quoted && (f.text.empty() || f.text == "NULL")) {
    v.null = true;
    return v;
  }
  std::string s = trimmed(f.text);
  char *end = nullptr;
  errno = 0;
  switch (kind) {
    case Kind::kInt:
    case Kind::kBigint:
    case Kind::kSmallint: {
      long long n = std::strtoll(s.c_str(), &end, 10);
      if (s.empty() || *end || errno) return std::nullopt;
      v.text = std::to_string(n);
      return v;
    }
    case Kind::kUint: {
      bool minusZero = s.size() > 1 && s[0] == '-' && s.find_first_not_of('0', 1) == std::string::npos;
      unsigned long long n = minusZero ? 0 : std::strtoull(s.c_str(), &end, 10);
      if (!minusZero && (s.empty() || *end || errno || s[0] == '-')) return std::nullopt;
      v.text = std::to_string(n);
      return v;
    }
    case Kind::kDouble:
      v.number = std::strtod(s.c_str(), &end);
      if (s.empty() || *end || (errno == ERANGE && std::isinf(v.number))) return std::nullopt;
      return v;
    case Kind::kFloat:
      v.number = std::strtof(s.c_str(), &end);
      if (s.empty() || *end || (errno == ERANGE && std::isinf(v.number))) return std::nullopt;
      return v;
    case Kind::kBool:
      if (s == "1" || strcasecmp(s.c_str(), "true") == 0) v.flag = true;
      else if (s == "0" || strcasecmp(s.c_str(), "false") == 0) v.flag = false;
      else return std::nullopt;
      return v;
    case Kind::kVarchar:
    case Kind::kNchar:
      v.text = f.text;
      return v;
    case Kind::kTimestamp: {
      std::optional<int64_t> ms = readTime(f.text);
      if (!ms) return std::nullopt;
      v.millis = *ms;
      return v;
    }
    case Kind::kJson:
      if (!json::accept(f.text)) return std::nullopt;
      v.document = json::parse(f.text);
      return v;
  }
  return std::nullopt;
}

bool sameNumber(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

bool sameValue(Kind kind, const Value &a, const Value &b) {
  if (a.null || b.null) return a.null == b.null;
  switch (kind) {
    case Kind::kDouble:
    case Kind::kFloat: return sameNumber(a.number, b.number);
    case Kind::kBool: return a.flag == b.flag;
    case Kind::kTimestamp: return a.millis == b.millis;
    case Kind::kJson: return a.document == b.document;
    default: return a.text == b.text;
  }
}

std::string hexOf(const std::string &bytes) {
  std::string out = "0x";
  for (unsigned char c : bytes) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

// Whether a JSON Lines value is the JSON form of `want`.
bool jsonIs(Kind kind, const json &got, const Value &want) {
  if (want.null) return got.is_null();
  switch (kind) {
    case Kind::kInt:
    case Kind::kBigint:
    case Kind::kSmallint:
    case Kind::kUint: return got.is_number_integer() && got.dump() == want.text;
    case Kind::kDouble:
    case Kind::kFloat: {
      if (std::isnan(want.number)) return got == "NaN";
      if (std::isinf(want.number)) return got == (want.number > 0 ? "Infinity" : "-Infinity");
      if (!got.is_number()) return false;
      double d = got.get<double>();
      if (kind == Kind::kFloat) d = static_cast<float>(d);
      // -0 must come back a float, or a JSON reader takes it for the integer 0.
      return sameNumber(d, want.number) && (want.number != 0 || !std::signbit(want.number) || got.is_number_float());
    }
    case Kind::kBool: return got.is_boolean() && got.get<bool>() == want.flag;
    case Kind::kVarchar:
    case Kind::kNchar:
      if (isUtf8(want.text)) return got.is_string() && got.get<std::string>() == want.text;
      return got == json{{"hex", hexOf(want.text)}};
    case Kind::kTimestamp: {
      if (!got.is_string()) return false;
      std::optional<int64_t> ms = readTime(got.get<std::string>());
      return ms && *ms == want.millis;
    }
    case Kind::kJson: {
      // null is a null row; an object whose only key is "json" stands for
      // that key's value, the JSON null among them.
      if (got.is_null()) return false;
      bool wrapped = got.is_object() && got.size() == 1 && got.contains("json");
      return (wrapped ? got["json"] : got) == want.document;
    }
  }
  return false;
}

// ---- The generator -------------------------------------------------------

class Generator {
 public:
  explicit Generator(uint64_t seed) : rng_(seed) {}
  uint64_t below(uint64_t n) { return rng_() % n; }
  bool chance(int percent) { return below(100) < static_cast<uint64_t>(percent); }

  // A value's text as it may be written in a CSV field.
  std::string text(Kind kind) {
    switch (kind) {
      case Kind::kInt: return integer(INT32_MIN, INT32_MAX);
      case Kind::kBigint: return integer(INT64_MIN, INT64_MAX);
      case Kind::kSmallint: return integer(INT16_MIN, INT16_MAX);
      case Kind::kUint: {
        static const char *kEdges[] = {"0", "-0", "-00", "4294967295", "+7", "007"};
        if (chance(30)) return kEdges[below(std::size(kEdges))];
        return std::to_string(below(4294967296ULL));
      }
      case Kind::kDouble:
      case Kind::kFloat: {
        static const char *kEdges[] = {"0", "-0", "-0.0", "nan", "inf", "-inf", "1e-400", "-1e-400", "2e-310",
                                       "1e-50", "3.4028234e38", "1.7976931348623157e308", "+1.5", " 2.5 "};
        if (chance(30)) {
          std::string e = kEdges[below(std::size(kEdges))];
          // A double's limit is past a float's: out of range there.
          if (kind == Kind::kFloat && e == "1.7976931348623157e308") e = "1e38";
          return e;
        }
        char buffer[40];
        double x = std::ldexp(static_cast<double>(static_cast<int64_t>(rng_() >> 11)) - (1LL << 52),
                              static_cast<int>(below(120)) - 90);
        std::snprintf(buffer, sizeof buffer, kind == Kind::kFloat ? "%.9g" : "%.17g", x);
        return buffer;
      }
      case Kind::kBool: {
        static const char *kWords[] = {"true", "false", "TRUE", "False", "1", "0"};
        return kWords[below(std::size(kWords))];
      }
      case Kind::kVarchar:
      case Kind::kNchar: {
        static const char *kPieces[] = {"a", "Z", " ", ",", "\"", "\n", "\r", "\r\n", "é", "✓", "😀", "NULL",
                                        "\xEF\xBF\xBD", "\xEF\xBB\xBF", "\t"};
        std::string out;
        for (uint64_t n = below(8); n > 0; --n) out += kPieces[below(std::size(kPieces))];
        // varchar holds any bytes: some that are not UTF-8.
        if (kind == Kind::kVarchar && chance(15)) out.push_back(static_cast<char>(0x80 + below(128)));
        return out;
      }
      case Kind::kTimestamp: return time();
      case Kind::kJson: return document(0);
    }
    return {};
  }

 private:
  std::string integer(int64_t lo, int64_t hi) {
    if (chance(20)) {
      const std::string edges[] = {std::to_string(lo), std::to_string(hi), "0", "-0", "+12", " 3 ", "-007"};
      return edges[below(std::size(edges))];
    }
    uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
    uint64_t offset = span == UINT64_MAX ? rng_() : rng_() % (span + 1);
    return std::to_string(static_cast<int64_t>(static_cast<uint64_t>(lo) + offset));
  }

  // Years 1000 to 9999, in one of the forms udfrun takes.
  std::string time() {
    int64_t first = -30610224000000, last = 253402300799999;
    int64_t ms = first + static_cast<int64_t>(below(static_cast<uint64_t>(last - first)));
    if (chance(25)) return std::to_string(ms);
    int choice = static_cast<int>(below(4));
    if (choice == 0) ms -= ms % 60000;  // whole minutes: seconds may be left out
    int offsetMinutes = choice == 1 ? static_cast<int>(below(24)) * 60 : choice == 2 ? -(static_cast<int>(below(96)) * 15) : 0;
    int64_t local = ms + offsetMinutes * 60000LL;
    time_t seconds = static_cast<time_t>(local >= 0 ? local / 1000 : (local - 999) / 1000);
    int millis = static_cast<int>(local - static_cast<int64_t>(seconds) * 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    if (tm.tm_year + 1900 < 1000 || tm.tm_year + 1900 > 9999) return std::to_string(ms);
    const char separators[] = {'T', 't', ' '};
    char out[64];
    int n = std::snprintf(out, sizeof out, "%04d-%02d-%02d%c%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                          tm.tm_mday, separators[below(3)], tm.tm_hour, tm.tm_min);
    if (choice != 0 || chance(50)) n += std::snprintf(out + n, sizeof out - n, ":%02d.%03d", tm.tm_sec, millis);
    if (offsetMinutes == 0) {
      const char *zones[] = {"Z", "z", "", "+00:00"};
      n += std::snprintf(out + n, sizeof out - n, "%s", zones[below(4)]);
    } else {
      int m = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
      n += std::snprintf(out + n, sizeof out - n, "%c%02d", offsetMinutes < 0 ? '-' : '+', m / 60);
      if (m % 60 != 0 || chance(50)) std::snprintf(out + n, sizeof out - n, ":%02d", m % 60);
    }
    return out;
  }

  std::string document(int depth) {
    switch (below(depth > 2 ? 5 : 7)) {
      case 0: return std::to_string(static_cast<int64_t>(rng_()) >> below(64));
      case 1: {
        static const char *kNumbers[] = {"1.5", "-0.0", "1e-400", "2.5E3", "0.1", "-7", "1e300"};
        return kNumbers[below(std::size(kNumbers))];
      }
      case 2: {
        static const char *kStrings[] = {"\"\"", "\"a,b\"", "\"q\\\"x\"", "\"\\u00e9\\n\"", "\"✓\"", "\"\\ud83d\\ude00\""};
        return kStrings[below(std::size(kStrings))];
      }
      case 3: return chance(50) ? "true" : "false";
      case 4: return "null";
      case 5: return "[" + document(depth + 1) + (chance(50) ? " , " : ",") + document(depth + 1) + "]";
      default: return "{ \"k\" : " + document(depth + 1) + ", \"k2\":" + document(depth + 1) + "}";
    }
  }

  std::mt19937_64 rng_;
};

// A field for `text`, quoted where CSV needs it (and now and then where not).
std::string csvField(const std::string &text, bool quote) {
  bool needs = text.empty() || text == "NULL" || text.find_first_of(",\"\r\n") != std::string::npos ||
               text.compare(0, 3, "\xEF\xBB\xBF") == 0;
  if (!needs && !quote) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  return out + "\"";
}

struct GeneratedFile {
  std::vector<ColumnType> columns;
  std::string csv;
  std::vector<std::vector<Value>> rows;  // as the reference reads the file
};

GeneratedFile generate(Generator &g) {
  GeneratedFile file;
  size_t columns = 1 + g.below(5);
  for (size_t j = 0; j < columns; ++j) file.columns.push_back(kTypes[g.below(std::size(kTypes))]);
  const char *lineEnds[] = {"\n", "\r\n", "\r"};
  const char *lineEnd = lineEnds[g.below(3)];
  if (g.chance(20)) file.csv += "\xEF\xBB\xBF";
  for (size_t j = 0; j < columns; ++j) {
    file.csv += (j ? "," : "") + csvField("c" + std::to_string(j) + ":" + file.columns[j].name, g.chance(10));
  }
  file.csv += lineEnd;
  for (uint64_t rows = 1 + g.below(40); rows > 0; --rows) {
    if (g.chance(5)) file.csv += lineEnd;  // a blank line, skipped
    for (size_t j = 0; j < columns; ++j) {
      if (j) file.csv += ",";
      if (g.chance(10)) {
        // A null; alone on its line an empty field would be a blank line.
        file.csv += columns == 1 || g.chance(50) ? "NULL" : "";
        continue;
      }
      std::string text = g.text(file.columns[j].kind);
      if (file.columns[j].kind == Kind::kJson || file.columns[j].kind == Kind::kVarchar ||
          file.columns[j].kind == Kind::kNchar) {
        file.csv += csvField(text, g.chance(30));
      } else {
        file.csv += csvField(text, g.chance(10));
      }
    }
    if (rows > 1 || g.chance(50)) file.csv += lineEnd;
  }
  return file;
}

uint64_t envNumber(const char *name, uint64_t otherwise) {
  const char *text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 10) : otherwise;
}

TEST(UdfrunProperty, CsvAndJsonLinesOutputHoldWhatTheReferenceReads) {
  uint64_t files = envNumber("UDFRUN_PROPERTY_FILES", 40), seed = envNumber("UDFRUN_PROPERTY_SEED", 1);
  Generator g(seed);
  for (uint64_t f = 0; f < files; ++f) {
    GeneratedFile file = generate(g);
    std::string where = "seed " + std::to_string(seed) + ", file " + std::to_string(f) + ":\n" + file.csv;
    std::vector<Record> input = readCsv(file.csv);
    ASSERT_FALSE(input.empty()) << where;
    std::vector<std::vector<Value>> want;
    for (size_t r = 1; r < input.size(); ++r) {
      ASSERT_EQ(input[r].fields.size(), file.columns.size()) << where;
      std::vector<Value> row;
      for (size_t j = 0; j < file.columns.size(); ++j) {
        std::optional<Value> v = readValue(file.columns[j].kind, input[r].fields[j]);
        ASSERT_TRUE(v) << where << "the generator made a value the reference refuses: " << input[r].fields[j].text;
        row.push_back(*v);
      }
      want.push_back(row);
    }
    ProcessResult csv = runProcess({UDFRUN_PATH, "-q", "--format", "csv", NO_PAUSE_PATH}, file.csv);
    ProcessResult jsonl = runProcess({UDFRUN_PATH, "-q", "--format", "jsonl", NO_PAUSE_PATH}, file.csv);
    ASSERT_EQ(csv.exitCode, 0) << where << csv.err;
    ASSERT_EQ(jsonl.exitCode, 0) << where << jsonl.err;

    std::vector<Record> output = readCsv(csv.out);
    ASSERT_EQ(output.size(), want.size() + 1) << where << csv.out;
    std::vector<std::string> lines;
    for (size_t at = 0; at < jsonl.out.size();) {
      size_t end = jsonl.out.find('\n', at);
      lines.push_back(jsonl.out.substr(at, end - at));
      at = end + 1;
    }
    ASSERT_EQ(lines.size(), want.size()) << where << jsonl.out;
    for (size_t r = 0; r < want.size(); ++r) {
      const Record &got = output[r + 1];
      ASSERT_EQ(got.fields.size(), file.columns.size() + 1) << where;
      json object = json::parse(lines[r]);
      EXPECT_EQ(object["line"], input[r + 1].line) << where << lines[r];
      bool anyNull = false;
      for (size_t j = 0; j < file.columns.size(); ++j) {
        Kind kind = file.columns[j].kind;
        const Value &value = want[r][j];
        anyNull = anyNull || value.null || (kind == Kind::kJson && value.document.is_null());
        std::optional<Value> back = readValue(kind, got.fields[j]);
        EXPECT_TRUE(back && sameValue(kind, *back, value))
            << where << "row " << r + 1 << " column " << j + 1 << ": CSV output '" << got.fields[j].text << "'";
        const json &arg = object["args"]["c" + std::to_string(j)];
        EXPECT_TRUE(jsonIs(kind, arg, value))
            << where << "row " << r + 1 << " column " << j + 1 << ": JSON Lines " << arg.dump();
      }
      EXPECT_EQ(got.fields.back().text, anyNull ? "" : "2") << where;
      EXPECT_EQ(object["result"], anyNull ? json() : json(2)) << where;
    }
  }
}

}  // namespace
