#include "commands/cases/cases.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>

#include "call/call_options.h"
#include "commands/compare/result_compare.h"
#include "values/csv_field.h"
#include "udfhost/status.h"
#include "values/values.h"

namespace udfrun {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Splits `text` (which starts at 1-based `column` of its line) at commas
// outside double quotes, up to `stop` (a two-character marker outside quotes)
// or a `#` outside quotes. Field i is JSON when `json[i]`: it is read as
// JSON text as it stands (a string keeps its quotes and backslash escapes);
// other fields follow CSV quoting. A mistake is returned, not thrown, so that
// a line can be tried as a case first.
struct Split {
  std::vector<CaseField> fields;
  size_t end = 0;        // offset of the marker, or of the end
  bool marker = false;   // stopped at the marker
  std::optional<InputError> error;
};

// A JSON field written as a CSV field, `"{""k"":1}"`, as case files once
// took it: the JSON it stands for. No JSON text holds `""` inside a string
// (a quote there is escaped), so the form cannot be a value of its own.
std::optional<std::string> csvQuotedJson(std::string_view text) {
  std::string content;
  bool doubled = false;
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] != '"') {
      content.push_back(text[i]);
    } else if (i + 1 < text.size() && text[i + 1] == '"') {
      content.push_back('"');
      doubled = true;
      ++i;
    } else {
      return doubled ? std::optional<std::string>(content) : std::nullopt;
    }
  }
  return std::nullopt;
}

Split scanFields(std::string_view text, int line, int column, std::string_view stop, const std::vector<bool> &json) {
  Split out;
  size_t i = 0;
  auto where = [&](size_t at) { return SourcePosition{line, column + static_cast<int>(at)}; };
  auto atStop = [&](size_t at) { return !stop.empty() && text.substr(at, stop.size()) == stop; };
  auto atEnd = [&](size_t at) { return at >= text.size() || text[at] == '#' || atStop(at); };
  auto failAt = [&](size_t at, const char *message) {
    out.error.emplace(where(at), message);
    return out;
  };
  while (true) {
    while (i < text.size() && isSpace(text[i])) ++i;
    CaseField field;
    field.column = column + static_cast<int>(i);
    field.json = out.fields.size() < json.size() && json[out.fields.size()];
    if (field.json && i < text.size() && text[i] == '"') {
      if (std::optional<std::string> json = csvQuotedJson(text.substr(i))) {
        out.error.emplace(where(i), fmt::format("a JSON value in the earlier CSV-quoted form, with doubled quotes; "
                                                "write the JSON as it stands: {}", *json));
        return out;
      }
    }
    if (!field.json && i < text.size() && text[i] == '"') {
      field.quoted = true;
      size_t open = i++;
      while (true) {
        if (i >= text.size()) return failAt(open, "unclosed quote");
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
      if (!atEnd(i) && text[i] != ',') return failAt(i, "text after a closing quote; quote the whole field");
    } else {
      // JSON as it stands: commas inside brackets or inside its strings do
      // not end the field, and a backslash escapes the next character of a
      // string.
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
      if (inString) return failAt(start, "an unclosed quote inside the field");
      if (depth > 0) return failAt(start, "an unclosed bracket in the field");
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

Split splitFields(std::string_view text, int line, int column, std::string_view stop,
                  const std::vector<bool> &json = {}) {
  Split out = scanFields(text, line, column, stop, json);
  if (out.error) throw *out.error;
  return out;
}

std::vector<bool> jsonColumns(const std::vector<ArgumentColumn> &arguments) {
  std::vector<bool> json;
  for (const ArgumentColumn &a : arguments) json.push_back(a.type.code == TSDB_DATA_TYPE_JSON);
  return json;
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

bool isDirective(std::string_view word) {
  for (std::string_view d : {"args", "result", "function", "tolerance", "strict-nulls", "block"}) {
    if (word == d) return true;
  }
  return false;
}

// The same type without its declared width, or at the widest an opaque type
// may be: a value too wide for the declared type may still fit it.
std::optional<TypeSpec> widestForm(const TypeSpec &type) {
  std::string base = type.name.substr(0, type.name.find('('));
  if (base.size() == type.name.size()) return std::nullopt;
  try {
    if (IS_VAR_DATA_TYPE(type.code)) return parseTypeSpec(base);
    return parseTypeSpec(fmt::format("{}({})", base, kMaxOpaqueWidth));
  } catch (const std::invalid_argument &) {
    return std::nullopt;
  }
}

std::shared_ptr<const udfhost::Column> encodedValue(const TypeSpec &type, std::string_view text) {
  auto column = std::make_shared<udfhost::Column>(type.code, type.bytes);
  appendValue(*column, type, text);
  return column;
}

// Reads the expected value once, as the result column would hold it. A value
// the declared type cannot hold only because it is too wide makes a case
// that fails; a value the type cannot hold at all is a mistake in the file.
void encodeExpected(const TypeSpec &type, Case &c) {
  if (c.expectsError || c.expected.null()) return;
  try {
    try {
      c.expectedValue = encodedValue(type, c.expected.text);
    } catch (const std::invalid_argument &e) {
      std::optional<TypeSpec> widest = widestForm(type);
      if (!widest) throw;
      try {
        c.expectedValue = encodedValue(*widest, c.expected.text);
      } catch (const std::invalid_argument &) {
        throw e;
      }
      c.tooWide = e.what();
    }
  } catch (const std::invalid_argument &e) {
    // An expected value of another type may mean a `result` line is missing.
    std::string hint = type.name == kDefaultResultType ? " (int is the default; a `result TYPE` line sets the type)" : "";
    throw InputError({c.line, c.expected.column},
                     fmt::format("expected result ({}): {}{}", type.name, e.what(), hint));
  } catch (const std::bad_alloc &) {
    throw InputError({c.line, c.expected.column}, "out of memory");
  }
}

// A row that is the JSON null: a value, unlike a null row, though the
// helpers read both as null.
bool isJsonNull(const SUdfColumn &column, int32_t row) {
  if (column.colMeta.type != TSDB_DATA_TYPE_JSON || udfColDataIsNull_var(&column, row)) return false;
  return udfColDataGetData(&column, row)[0] == TSDB_DATA_TYPE_NULL;
}

// A field as a case file writes it: quoted where it would otherwise read as
// a null, lose spaces, or end at a comma, a comment or `=>`.
std::string caseFieldText(std::string_view text) {
  bool quote = text.empty() || text == "NULL" || isSpace(text.front()) || isSpace(text.back()) ||
               text.find_first_of(",\"#\r\n") != std::string_view::npos || text.find("=>") != std::string_view::npos;
  std::string out;
  appendCsvField(out, text, quote);
  return out;
}

}  // namespace

std::string CaseField::shown() const {
  if (null()) return "NULL";
  if (json) return text;
  std::string out;
  appendCsvField(out, text, quoted);
  return out;
}

std::string shownValue(const SUdfColumn &column, int32_t row) {
  if (isJsonNull(column, row)) return "null";
  if (udfColDataIsNull(&column, row)) return "NULL";
  std::string text = valueText(column, row);
  return column.colMeta.type == TSDB_DATA_TYPE_JSON ? text : caseFieldText(text);
}

std::string shownExpected(const Case &c) {
  if (c.expectsError) return c.status ? "error " + c.statusName : std::string("an error");
  if (!c.expectedValue) return "NULL";
  std::string shown = shownValue(*c.expectedValue->get(), 0);
  if (!c.tooWide.empty()) shown += fmt::format(" ({})", c.tooWide);
  return shown;
}

namespace {

// A case line (`raw`, its text starting at `indent`, 1-based `column`): the
// arguments, read as `json` says, then the expected result or error.
Case readCase(std::string_view raw, size_t indent, int lineNo, int column, const CaseGroup &group,
              const std::vector<bool> &json) {
  Split args = splitFields(raw.substr(indent), lineNo, column, "=>", json);
  if (!args.marker) throw InputError({lineNo, column}, "a case needs `=>` and the expected result");
  Case c;
  c.line = lineNo;
  c.arguments = std::move(args.fields);
  if (group.arguments.empty() && c.arguments.size() == 1 && !c.arguments[0].quoted && c.arguments[0].text.empty()) {
    c.arguments.clear();  // a function of no arguments
  }
  if (c.arguments.size() != group.arguments.size()) {
    throw InputError({lineNo, column},
                     fmt::format("expected {} arguments, found {}", group.arguments.size(), c.arguments.size()));
  }
  size_t rest = indent + args.end + 2;
  int restColumn = static_cast<int>(rest) + 1;
  std::string_view expected = trim(uncommented(raw.substr(rest)));
  if (expected.empty()) throw InputError({lineNo, restColumn}, "no expected result after `=>`");
  if (expected == "error" || expected.starts_with("error ") || expected.starts_with("error\t")) {
    c.expectsError = true;
    std::string_view name = trim(expected.substr(5));
    if (!name.empty()) {
      c.status = udfhost::statusCode(name);
      if (!c.status || *c.status >= 0) {
        throw InputError({lineNo, restColumn + static_cast<int>(raw.substr(rest).find(name))},
                         fmt::format("'{}' is not a failure status; known: {}", name, udfhost::statusNames()));
      }
      c.statusName = std::string(name);
    }
    return c;
  }
  Split value = splitFields(raw.substr(rest), lineNo, restColumn, "", {group.resultType.code == TSDB_DATA_TYPE_JSON});
  if (value.fields.size() != 1) {
    throw InputError({lineNo, value.fields[1].column - 1},
                     "more than one expected result; quote a value that holds a comma");
  }
  c.expected = std::move(value.fields[0]);
  encodeExpected(group.resultType, c);
  return c;
}

// The groups a case file's lines make, line by line: a case joins the
// current group; a directive that changes how cases are called ends it.
class CaseReader {
 public:
  CaseReader() { current_.resultType = parseTypeSpec(kDefaultResultType); }

  // A line that is neither blank nor a comment.
  void line(std::string_view raw, int lineNo) {
    size_t indent = 0;
    while (indent < raw.size() && isSpace(raw[indent])) ++indent;
    int column = static_cast<int>(indent) + 1;
    // A case is a line with `=>` outside its fields, read as the arguments'
    // types say (a JSON argument's strings may hold quotes, escaped).
    std::vector<bool> json = jsonColumns(current_.arguments);
    Split probe = scanFields(raw.substr(indent), lineNo, column, "=>", json);
    // A line that does not scan is taken for a case unless it starts with a
    // directive, so that the mistake is reported where it is.
    if (probe.error ? !isDirective(trim(raw).substr(0, trim(raw).find_first_of(" \t"))) : probe.marker) {
      if (!haveArgs_) throw InputError({lineNo, column}, "a case before the `args` line that names the arguments");
      Case c = readCase(raw, indent, lineNo, column, current_, json);
      // A case that expects an error is called in a block of its own.
      bool alone = c.expectsError;
      if (alone) close();
      current_.cases.push_back(std::move(c));
      if (alone) close();
      return;
    }
    directive(raw, lineNo, column);
  }

  std::vector<CaseGroup> finish() {
    close();
    return std::move(groups_);
  }

 private:
  void close() {
    if (!current_.cases.empty()) {
      groups_.push_back(current_);
      current_.cases.clear();
    }
  }

  void directive(std::string_view raw, int lineNo, int column) {
    std::string_view body = trim(uncommented(raw));
    size_t space = body.find_first_of(" \t");
    std::string_view word = body.substr(0, space);
    std::string_view argument = space == std::string_view::npos ? std::string_view() : trim(body.substr(space));
    int argColumn = column + static_cast<int>(space == std::string_view::npos ? body.size() : space) + 1;
    auto needsArgument = [&] {
      if (argument.empty()) throw InputError({lineNo, column}, fmt::format("`{}` needs a value", word));
    };
    if (word == "args") {
      close();
      current_.arguments.clear();
      if (!argument.empty()) {
        Split names = splitFields(argument, lineNo, argColumn, "");
        for (const CaseField &f : names.fields) {
          try {
            current_.arguments.push_back(parseColumnSpec(f.text, current_.arguments));
          } catch (const ColumnSpecError &e) {
            throw InputError({lineNo, f.column + static_cast<int>(e.offset)},
                             e.part == ColumnSpecError::Part::kMissing ? fmt::format("argument {}", e.what())
                                                                       : std::string(e.what()));
          }
        }
      }
      haveArgs_ = true;
    } else if (word == "result") {
      needsArgument();
      close();
      try {
        current_.resultType = parseTypeSpec(argument);
      } catch (const std::invalid_argument &e) {
        throw InputError({lineNo, argColumn}, e.what());
      }
    } else if (word == "function") {
      needsArgument();
      close();
      current_.functionName = std::string(argument);
    } else if (word == "tolerance") {
      needsArgument();
      char *endp = nullptr;
      std::string copy(argument);
      double t = std::strtod(copy.c_str(), &endp);
      if (endp != copy.c_str() + copy.size() || !(t >= 0) || std::isinf(t)) {
        throw InputError({lineNo, argColumn}, fmt::format("tolerance '{}' is not a number of 0 or more", argument));
      }
      current_.tolerance = t;
    } else if (word == "strict-nulls") {
      if (!argument.empty()) throw InputError({lineNo, argColumn}, "`strict-nulls` takes no value");
      close();
      current_.strictNulls = true;
    } else if (word == "block") {
      close();
    } else {
      throw InputError({lineNo, column},
                       fmt::format("unknown directive '{}'; a case needs `=>` (directives: args, result, function, "
                                   "tolerance, strict-nulls, block)",
                                   word));
    }
  }

  std::vector<CaseGroup> groups_;
  CaseGroup current_;
  bool haveArgs_ = false;
};

}  // namespace

std::vector<CaseGroup> parseCases(std::string_view text) {
  // A byte-order mark, as some editors write one, is not part of the first line.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  CaseReader reader;
  int lineNo = 0;
  for (size_t pos = 0;;) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(pos, end - pos);
    ++lineNo;
    if (!trim(raw).empty() && trim(raw).front() != '#') reader.line(raw, lineNo);
    if (end == text.size()) break;
    pos = end + 1;
  }
  return reader.finish();
}

std::string readCaseFile(const std::string &path) {
  auto failed = [](const char *what) {
    return InputError({}, fmt::format("{} case file: {}", what, std::strerror(errno)));
  };
  struct Fd {
    int fd;
    ~Fd() { if (fd >= 0) ::close(fd); }
  } file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) throw failed("cannot open");
  std::string text;
  char buffer[1 << 16];
  while (true) {
    ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw failed("cannot read");  // a folder: EISDIR
    if (n == 0) return text;
    text.append(buffer, static_cast<size_t>(n));
  }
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

bool resultMatches(const CaseGroup &group, const Case &c, const SUdfColumn &result, int32_t row) {
  bool gotNull = udfColDataIsNull(&result, row);
  if (c.expected.null()) return gotNull;
  if (!c.tooWide.empty() || !c.expectedValue) return false;
  const SUdfColumn &w = *c.expectedValue->get();
  // The JSON null is a value: only the JSON null matches it.
  if (isJsonNull(w, 0)) return isJsonNull(result, row);
  if (gotNull) return false;
  return sameResult(result, row, w, 0, group.tolerance);
}

}  // namespace udfrun
