#include "commands/cases.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

#include "output/csv_field.h"
#include "udfhost/status.h"
#include "values/values.h"

namespace udfrun {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Splits `text` (which starts at 1-based `column` of its line) at commas
// outside double quotes, up to `stop` (a two-character marker outside quotes)
// or a `#` outside quotes. Returns the fields and where the scan stopped.
struct Split {
  std::vector<CaseField> fields;
  size_t end = 0;        // offset of the marker, or of the end
  bool marker = false;   // stopped at the marker
};

Split splitFields(std::string_view text, int line, int column, std::string_view stop) {
  Split out;
  size_t i = 0;
  auto where = [&](size_t at) { return SourcePosition{line, column + static_cast<int>(at)}; };
  auto atStop = [&](size_t at) { return !stop.empty() && text.substr(at, stop.size()) == stop; };
  auto atEnd = [&](size_t at) { return at >= text.size() || text[at] == '#' || atStop(at); };
  while (true) {
    while (i < text.size() && isSpace(text[i])) ++i;
    CaseField field;
    field.column = column + static_cast<int>(i);
    if (i < text.size() && text[i] == '"') {
      field.quoted = true;
      size_t open = i++;
      while (true) {
        if (i >= text.size()) throw InputError(where(open), "unclosed quote");
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field.text.push_back('"');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field.text.push_back(text[i++]);
      }
      while (i < text.size() && isSpace(text[i])) ++i;
      if (!atEnd(i) && text[i] != ',') throw InputError(where(i), "text after a closing quote; quote the whole field");
    } else {
      // JSON written as it stands: commas inside brackets or inside its
      // strings do not end the field.
      size_t start = i;
      int depth = 0;
      bool inString = false;
      while (i < text.size() && (inString || depth > 0 || (!atEnd(i) && text[i] != ','))) {
        char ch = text[i];
        if (inString) {
          if (ch == '\\') ++i;
          else if (ch == '"') inString = false;
        } else if (ch == '"') {
          inString = true;
        } else if (ch == '{' || ch == '[') {
          ++depth;
        } else if ((ch == '}' || ch == ']') && depth > 0) {
          --depth;
        }
        ++i;
      }
      if (inString) throw InputError(where(start), "an unclosed quote inside the field");
      if (i > text.size()) i = text.size();
      size_t stopAt = i;
      while (stopAt > start && isSpace(text[stopAt - 1])) --stopAt;
      field.text = std::string(text.substr(start, stopAt - start));
    }
    out.fields.push_back(std::move(field));
    if (i < text.size() && text[i] == ',') {
      ++i;
      continue;
    }
    out.end = i;
    out.marker = i < text.size() && atStop(i);
    return out;
  }
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// A line without its comment (a `#` outside quotes).
std::string_view uncommented(std::string_view line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == '#' && !quoted) return line.substr(0, i);
  }
  return line;
}

bool hasCaseMarker(std::string_view line) {
  bool quoted = false;
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (!quoted && line[i] == '=' && line[i + 1] == '>') return true;
  }
  return false;
}

}  // namespace

std::string CaseField::shown() const {
  if (null()) return "NULL";
  std::string out;
  appendCsvField(out, text, quoted);
  return out;
}

std::vector<CaseGroup> parseCases(std::string_view text) {
  std::vector<CaseGroup> groups;
  CaseGroup current;
  current.resultType = parseTypeSpec("int");
  bool haveArgs = false;
  auto close = [&] {
    if (!current.cases.empty()) {
      groups.push_back(current);
      current.cases.clear();
    }
  };

  int lineNo = 0;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    std::string_view line = uncommented(raw);
    if (trim(line).empty()) {
      if (end == text.size()) break;
      continue;
    }
    size_t indent = 0;
    while (indent < line.size() && isSpace(line[indent])) ++indent;
    int column = static_cast<int>(indent) + 1;

    if (hasCaseMarker(line)) {
      if (!haveArgs) throw InputError({lineNo, column}, "a case before the `args` line that names the arguments");
      Split args = splitFields(line.substr(indent), lineNo, column, "=>");
      if (!args.marker) throw InputError({lineNo, column}, "a case needs `=>` and the expected result");
      Case c;
      c.line = lineNo;
      c.arguments = std::move(args.fields);
      if (current.arguments.empty() && c.arguments.size() == 1 && !c.arguments[0].quoted &&
          c.arguments[0].text.empty()) {
        c.arguments.clear();  // a function of no arguments
      }
      if (c.arguments.size() != current.arguments.size()) {
        throw InputError({lineNo, column}, fmt::format("expected {} arguments, found {}", current.arguments.size(),
                                                       c.arguments.size()));
      }
      size_t rest = indent + args.end + 2;
      int restColumn = static_cast<int>(rest) + 1;
      std::string_view expected = trim(line.substr(rest));
      if (expected.empty()) throw InputError({lineNo, restColumn}, "no expected result after `=>`");
      if (expected == "error" || expected.starts_with("error ") || expected.starts_with("error\t")) {
        c.expectsError = true;
        std::string_view name = trim(expected.substr(5));
        if (!name.empty()) {
          c.status = udfhost::statusCode(name);
          if (!c.status || *c.status >= 0) {
            throw InputError({lineNo, restColumn + static_cast<int>(line.substr(rest).find(name))},
                             fmt::format("'{}' is not a failure status; known: {}", name, udfhost::statusNames()));
          }
          c.statusName = std::string(name);
        }
        close();
        current.cases.push_back(std::move(c));
        close();
        continue;
      }
      Split value = splitFields(line.substr(rest), lineNo, restColumn, "");
      if (value.fields.size() != 1) {
        throw InputError({lineNo, value.fields[1].column - 1},
                         "more than one expected result; quote a value that holds a comma");
      }
      c.expected = std::move(value.fields[0]);
      current.cases.push_back(std::move(c));
      continue;
    }

    std::string_view body = trim(line);
    size_t space = body.find_first_of(" \t");
    std::string_view word = body.substr(0, space);
    std::string_view argument = space == std::string_view::npos ? std::string_view() : trim(body.substr(space));
    int argColumn = column + static_cast<int>(space == std::string_view::npos ? body.size() : space) + 1;
    auto needsArgument = [&] {
      if (argument.empty()) throw InputError({lineNo, column}, fmt::format("`{}` needs a value", word));
    };
    if (word == "args") {
      close();
      current.arguments.clear();
      if (!argument.empty()) {
        Split names = splitFields(argument, lineNo, argColumn, "");
        for (const CaseField &f : names.fields) {
          size_t colon = f.text.rfind(':');
          if (colon == std::string::npos || colon == 0) {
            throw InputError({lineNo, f.column}, fmt::format("argument '{}' needs a name and a type, like x:int", f.text));
          }
          try {
            current.arguments.push_back({f.text.substr(0, colon), parseTypeSpec(f.text.substr(colon + 1))});
          } catch (const std::invalid_argument &e) {
            throw InputError({lineNo, f.column + static_cast<int>(colon) + 1}, e.what());
          }
        }
      }
      haveArgs = true;
    } else if (word == "result") {
      needsArgument();
      close();
      try {
        current.resultType = parseTypeSpec(argument);
      } catch (const std::invalid_argument &e) {
        throw InputError({lineNo, argColumn}, e.what());
      }
    } else if (word == "function") {
      needsArgument();
      close();
      current.functionName = std::string(argument);
    } else if (word == "tolerance") {
      needsArgument();
      char *endp = nullptr;
      std::string copy(argument);
      double t = std::strtod(copy.c_str(), &endp);
      if (endp != copy.c_str() + copy.size() || !(t >= 0) || std::isinf(t)) {
        throw InputError({lineNo, argColumn}, fmt::format("tolerance '{}' is not a number of 0 or more", argument));
      }
      current.tolerance = t;
    } else if (word == "strict-nulls") {
      if (!argument.empty()) throw InputError({lineNo, argColumn}, "`strict-nulls` takes no value");
      close();
      current.strictNulls = true;
    } else if (word == "block") {
      close();
    } else {
      throw InputError({lineNo, column},
                       fmt::format("unknown directive '{}'; a case needs `=>` (directives: args, result, function, "
                                   "tolerance, strict-nulls, block)",
                                   word));
    }
    if (end == text.size()) break;
  }
  close();
  return groups;
}

udfhost::Block caseBlock(const CaseGroup &group) {
  std::vector<udfhost::Column> columns;
  for (const ArgumentColumn &a : group.arguments) columns.emplace_back(a.type.code, a.type.bytes);
  for (const Case &c : group.cases) {
    for (size_t j = 0; j < columns.size(); ++j) {
      const CaseField &f = c.arguments[j];
      try {
        if (f.null()) {
          columns[j].appendNull();
        } else {
          appendValue(columns[j], group.arguments[j].type, f.text);
        }
      } catch (const std::invalid_argument &e) {
        throw InputError({c.line, f.column}, fmt::format("argument '{}' ({}): {}", group.arguments[j].name,
                                                         group.arguments[j].type.name, e.what()));
      } catch (const std::bad_alloc &) {
        throw InputError({c.line, f.column}, "out of memory");
      }
    }
  }
  return udfhost::Block(static_cast<int32_t>(group.cases.size()), std::move(columns));
}

namespace {

bool closeEnough(double got, double expected, double tolerance) {
  if (std::isnan(expected)) return std::isnan(got);
  if (std::isinf(expected) || std::isinf(got)) return got == expected;
  double scale = std::fabs(expected) > 1 ? std::fabs(expected) : 1;
  return std::fabs(got - expected) <= tolerance * scale;
}

}  // namespace

bool resultMatches(const CaseGroup &group, const Case &c, const SUdfColumn &result, int32_t row) {
  bool gotNull = udfColDataIsNull(&result, row);
  if (c.expected.null()) return gotNull;
  if (gotNull) return false;
  udfhost::Column want(group.resultType.code, group.resultType.bytes);
  try {
    appendValue(want, group.resultType, c.expected.text);
  } catch (const std::invalid_argument &e) {
    throw InputError({c.line, c.expected.column},
                     fmt::format("expected result ({}): {}", group.resultType.name, e.what()));
  }
  const SUdfColumn &w = *want.get();
  if (result.colMeta.type != w.colMeta.type) return false;
  if (IS_VAR_DATA_TYPE(w.colMeta.type)) {
    const char *a = udfColDataGetData(&result, row);
    const char *b = udfColDataGetData(&w, 0);
    int32_t sizeA = udfColVarValueSize(result.colMeta.type, a), sizeB = udfColVarValueSize(w.colMeta.type, b);
    if (w.colMeta.type == TSDB_DATA_TYPE_JSON && sizeA == 9 && sizeB == 9 && a[0] == TSDB_DATA_TYPE_DOUBLE &&
        b[0] == TSDB_DATA_TYPE_DOUBLE) {
      double x, y;
      std::memcpy(&x, a + 1, 8);
      std::memcpy(&y, b + 1, 8);
      return closeEnough(x, y, group.tolerance);
    }
    return sizeA == sizeB && std::memcmp(a, b, static_cast<size_t>(sizeA)) == 0;
  }
  if (result.colMeta.bytes != w.colMeta.bytes) return false;
  const char *a = udfColDataGetData(&result, row);
  const char *b = udfColDataGetData(&w, 0);
  if (w.colMeta.type == TSDB_DATA_TYPE_DOUBLE && w.colMeta.bytes == 8) {
    double x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    return closeEnough(x, y, group.tolerance);
  }
  if (w.colMeta.type == TSDB_DATA_TYPE_FLOAT && w.colMeta.bytes == 4) {
    float x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    return closeEnough(x, y, group.tolerance);
  }
  return std::memcmp(a, b, static_cast<size_t>(w.colMeta.bytes)) == 0;
}

}  // namespace udfrun
