#include "udfhost/testing.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "udfhost/judged_call.h"
#include "udfhost/session.h"
#include "udfhost/status.h"
#include "udfhost/types.h"
#include "udfhost/unicode.h"

namespace udfhost::testing {

namespace {

using std::invalid_argument;

std::string rowText(size_t row) { return "row " + std::to_string(row) + ": "; }

std::string typeName(int16_t code) { return typeNameOf(code); }

// The column's row; a column of a code no row has is refused.
const TypeRow &rowOf(int16_t code) {
  const TypeRow *row = typeRowOf(code);
  if (row == nullptr) throw invalid_argument("type code " + std::to_string(code) + " is unknown");
  return *row;
}

std::string ucs4FromUtf8(const std::string &text) {
  if (!isUtf8(text)) throw invalid_argument("'" + text + "' is not valid UTF-8");
  std::string out;
  appendUtf8AsUcs4(out, text);
  return out;
}

// Code points that are not characters show as U+FFFD.
std::string utf8FromUcs4(const char *content, size_t length) { return ucs4ToUtf8(std::string_view(content, length)); }

std::string prefixed(const std::string &content) {
  if (content.size() > UINT16_MAX) {
    throw invalid_argument("a value of " + std::to_string(content.size()) + " bytes is longer than a prefix can say");
  }
  std::string value(VARSTR_HEADER_SIZE, '\0');
  varDataSetLen(value.data(), content.size());
  return value + content;
}

// An integer value as a signed 64-bit number, whether it came as int64_t or
// uint64_t; the flag says a uint64_t too large for int64_t.
bool asInteger(const Value &value, int64_t &out, bool &huge) {
  huge = false;
  if (const auto *i = std::get_if<int64_t>(&value)) {
    out = *i;
    return true;
  }
  if (const auto *u = std::get_if<uint64_t>(&value)) {
    huge = *u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    out = static_cast<int64_t>(*u);
    return true;
  }
  return false;
}

template <typename T>
void appendNumber(Column &column, T number) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &number, sizeof(T));
  column.appendFixed(std::span<const char>(bytes, sizeof(T)));
}

void appendInteger(Column &column, const Value &value, size_t row) {
  int16_t code = column->colMeta.type;
  int64_t n = 0;
  bool huge = false;
  if (!asInteger(value, n, huge)) {
    throw invalid_argument(rowText(row) + toString(value) + " is not a whole number for a " + typeName(code) +
                           " column");
  }
  bool isUnsigned = rowOf(code).form == Form::kUnsigned;
  int32_t bytes = column->colMeta.bytes;
  bool fits;
  if (isUnsigned) {
    fits = (huge || n >= 0) && (bytes == 8 || (!huge && static_cast<uint64_t>(n) >> (8 * bytes) == 0));
  } else {
    int64_t limit = bytes == 8 ? 0 : int64_t{1} << (8 * bytes - 1);
    fits = !huge && (bytes == 8 || (n >= -limit && n < limit));
  }
  if (!fits) {
    throw invalid_argument(rowText(row) + toString(value) + " is out of range for a " + typeName(code) + " column");
  }
  switch (bytes) {
    case 1: appendNumber(column, static_cast<uint8_t>(n)); break;
    case 2: appendNumber(column, static_cast<uint16_t>(n)); break;
    case 4: appendNumber(column, static_cast<uint32_t>(n)); break;
    default: appendNumber(column, static_cast<uint64_t>(n)); break;
  }
}

double asDouble(const Value &value, int16_t code, size_t row) {
  if (const auto *d = std::get_if<double>(&value)) return *d;
  int64_t n;
  bool huge;
  if (asInteger(value, n, huge)) return huge ? static_cast<double>(static_cast<uint64_t>(n)) : static_cast<double>(n);
  throw invalid_argument(rowText(row) + toString(value) + " is not a number for a " + typeName(code) + " column");
}

const std::string &asString(const Value &value, int16_t code, size_t row) {
  if (const auto *s = std::get_if<std::string>(&value)) return *s;
  throw invalid_argument(rowText(row) + toString(value) + " is not a string for a " + typeName(code) + " column");
}

void checkWidth(const Column &column, size_t contentBytes, size_t row) {
  int32_t bytes = column->colMeta.bytes;
  if (bytes > static_cast<int32_t>(VARSTR_HEADER_SIZE) && contentBytes > static_cast<size_t>(bytes) - VARSTR_HEADER_SIZE) {
    throw invalid_argument(rowText(row) + "a value of " + std::to_string(contentBytes) +
                           " content bytes is wider than the column's declared width (bytes " +
                           std::to_string(bytes) + ")");
  }
}

void appendValue(Column &column, const Value &value, size_t row) {
  int16_t code = column->colMeta.type;
  const TypeRow &type = rowOf(code);
  if (std::holds_alternative<Null>(value)) {
    column.appendNull();
    return;
  }
  switch (type.form) {
    case Form::kNone:
      throw invalid_argument(rowText(row) + "a NULL column holds only nulls");
    case Form::kBool: {
      int64_t n;
      bool huge;
      bool b;
      if (const auto *pb = std::get_if<bool>(&value)) {
        b = *pb;
      } else if (asInteger(value, n, huge) && !huge && (n == 0 || n == 1)) {
        b = n == 1;
      } else {
        throw invalid_argument(rowText(row) + toString(value) + " is not a bool");
      }
      appendNumber(column, static_cast<uint8_t>(b));
      return;
    }
    case Form::kSigned: case Form::kUnsigned: case Form::kTimestamp:
      appendInteger(column, value, row);
      return;
    case Form::kFloat:
      if (column->colMeta.bytes == 4) {
        appendNumber(column, static_cast<float>(asDouble(value, code, row)));
      } else {
        appendNumber(column, asDouble(value, code, row));
      }
      return;
    case Form::kText: case Form::kHexBytes: {
      const std::string &s = asString(value, code, row);
      checkWidth(column, s.size(), row);
      column.appendEncoded(prefixed(s));
      return;
    }
    case Form::kUcs4: {
      std::string ucs4 = ucs4FromUtf8(asString(value, code, row));
      checkWidth(column, ucs4.size(), row);
      column.appendEncoded(prefixed(ucs4));
      return;
    }
    case Form::kJson: {
      std::string encoded;
      int64_t n;
      bool huge;
      if (std::holds_alternative<JsonNull>(value)) {
        encoded.push_back(static_cast<char>(TSDB_DATA_TYPE_NULL));
      } else if (const auto *b = std::get_if<bool>(&value)) {
        encoded = {static_cast<char>(TSDB_DATA_TYPE_BOOL), static_cast<char>(*b)};
      } else if (asInteger(value, n, huge) && !huge) {
        encoded.resize(9);
        encoded[0] = static_cast<char>(TSDB_DATA_TYPE_BIGINT);
        std::memcpy(encoded.data() + 1, &n, 8);
      } else if (const auto *d = std::get_if<double>(&value)) {
        encoded.resize(9);
        encoded[0] = static_cast<char>(TSDB_DATA_TYPE_DOUBLE);
        std::memcpy(encoded.data() + 1, d, 8);
      } else if (const auto *s = std::get_if<std::string>(&value)) {
        encoded = static_cast<char>(TSDB_DATA_TYPE_NCHAR) + prefixed(ucs4FromUtf8(*s));
      } else {
        throw invalid_argument(rowText(row) + toString(value) + " has no JSON tag");
      }
      column.appendEncoded(encoded);
      return;
    }
    case Form::kOpaque: {
      std::string bytes = asString(value, code, row);
      if (bytes.size() > static_cast<size_t>(column->colMeta.bytes)) {
        throw invalid_argument(rowText(row) + "a value of " + std::to_string(bytes.size()) + " bytes is wider than " +
                               typeName(code) + "(" + std::to_string(column->colMeta.bytes) + ")");
      }
      bytes.resize(static_cast<size_t>(column->colMeta.bytes), '\0');
      column.appendFixed(std::span<const char>(bytes.data(), bytes.size()));
      return;
    }
  }
}

template <typename T>
T readNumber(const char *at) {
  T number;
  std::memcpy(&number, at, sizeof(T));
  return number;
}

Value readValue(const SUdfColumn &column, int32_t row) {
  int16_t code = column.colMeta.type;
  const TypeRow &type = rowOf(code);
  if (IS_VAR_DATA_TYPE(code)) {
    if (udfColDataIsNull_var(&column, row)) return kNull;
    const SUdfVarLenCol &v = column.colData.varLenCol;
    int32_t offset = v.varOffsets[row];
    if (v.payloadLen == 0) {
      throw invalid_argument(rowText(static_cast<size_t>(row)) + "the row was never written");
    }
    const char *value = v.payload + offset;
    if (type.form == Form::kJson) {
      switch (static_cast<uint8_t>(value[0])) {
        case TSDB_DATA_TYPE_NULL: return kJsonNull;
        case TSDB_DATA_TYPE_BOOL: return value[1] != 0;
        case TSDB_DATA_TYPE_BIGINT: return readNumber<int64_t>(value + 1);
        case TSDB_DATA_TYPE_DOUBLE: return readNumber<double>(value + 1);
        default: return utf8FromUcs4(varDataVal(value + 1), varDataLen(value + 1));  // NCHAR
      }
    }
    if (type.form == Form::kUcs4) return utf8FromUcs4(varDataVal(value), varDataLen(value));
    return std::string(varDataVal(value), varDataLen(value));
  }
  if (udfColDataIsNull_f(&column, row)) return kNull;
  const char *at = udfColDataGetData(&column, row);
  switch (type.form) {
    case Form::kBool: return at[0] != 0;
    case Form::kSigned: case Form::kTimestamp:
      switch (column.colMeta.bytes) {
        case 1: return int64_t{readNumber<int8_t>(at)};
        case 2: return int64_t{readNumber<int16_t>(at)};
        case 4: return int64_t{readNumber<int32_t>(at)};
        case 8: return readNumber<int64_t>(at);
      }
      break;
    case Form::kUnsigned:
      switch (column.colMeta.bytes) {
        case 1: return int64_t{readNumber<uint8_t>(at)};
        case 2: return int64_t{readNumber<uint16_t>(at)};
        case 4: return int64_t{readNumber<uint32_t>(at)};
        case 8: {
          auto u = readNumber<uint64_t>(at);
          if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return u;
          return static_cast<int64_t>(u);
        }
      }
      break;
    case Form::kFloat:
      if (column.colMeta.bytes == 4) return static_cast<double>(readNumber<float>(at));
      if (column.colMeta.bytes == 8) return readNumber<double>(at);
      break;
    case Form::kNone: return kNull;  // a value stored into a NULL column has no bytes
    default: break;
  }
  return std::string(at, static_cast<size_t>(column.colMeta.bytes));
}

void describeInto(std::ostringstream &out, const std::vector<Violation> &violations) {
  for (const Violation &v : violations) {
    out << "\n  " << (v.row < 0 ? std::string("column") : "row " + std::to_string(v.row)) << ": " << v.message;
  }
}

// The in-process session of a test: arguments left alone, hooks left to it.
SessionPlan testPlan() {
  SessionPlan plan;
  plan.isolation = Isolation::kInProcess;
  plan.concurrentCalls = 1;
  plan.checks = CallChecks{true, false, 0};
  plan.compareSerial = false;
  plan.comparePresized = true;
  plan.runHooks = false;
  return plan;
}

CallResult run(UdfScalarFn function, Block &arguments, Type resultType, const JudgeRules &rules) {
  Session session(function, testPlan());
  JudgedCall judged = callAndJudge([&](SUdfColumn *into) { return session.call(arguments.get(), into); },
                                   *arguments.get(), resultType.code, resultType.bytes, rules);
  CallResult result;
  result.result = std::move(judged.result);
  result.status = judged.verdict.outcome.status;
  result.violations = std::move(judged.verdict.violations);
  return result;
}

}  // namespace

std::string toString(const Value &value) {
  struct Printer {
    std::string operator()(Null) const { return "NULL"; }
    std::string operator()(JsonNull) const { return "json null"; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(int64_t n) const { return std::to_string(n); }
    std::string operator()(uint64_t n) const { return std::to_string(n) + "u"; }
    std::string operator()(double d) const {
      std::ostringstream out;
      out.precision(17);
      out << d;
      std::string text = out.str();
      if (std::isfinite(d) && text.find_first_of(".e") == std::string::npos) text += ".0";
      return text;
    }
    std::string operator()(const std::string &s) const {
      std::string out = "\"";
      for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
          out += '\\';
          out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof(hex), "\\x%02x", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
      }
      return out + "\"";
    }
  };
  return std::visit(Printer{}, value);
}

std::ostream &operator<<(std::ostream &out, const Value &value) { return out << toString(value); }

Type type(int16_t code) {
  const TypeRow &row = rowOf(code);
  switch (row.width) {
    case Width::kFixed: return {code, row.bytes};
    case Width::kVariable: return {code, 0};
    case Width::kNeedsWidth: break;
  }
  throw invalid_argument(typeName(code) + " has no width of its own; use fixed(code, bytes)");
}

namespace {
Type declared(int16_t code, int32_t n, int32_t unit) {
  if (n <= 0 || n > UINT16_MAX / unit) {
    throw invalid_argument(typeName(code) + "(" + std::to_string(n) + ") is not a width a value can have");
  }
  return {code, n * unit + static_cast<int32_t>(VARSTR_HEADER_SIZE)};
}
}  // namespace

Type varchar(int32_t n) { return declared(TSDB_DATA_TYPE_VARCHAR, n, typeRowOf(TSDB_DATA_TYPE_VARCHAR)->unit); }
Type nchar(int32_t n) { return declared(TSDB_DATA_TYPE_NCHAR, n, typeRowOf(TSDB_DATA_TYPE_NCHAR)->unit); }
Type geometry(int32_t n) { return declared(TSDB_DATA_TYPE_GEOMETRY, n, typeRowOf(TSDB_DATA_TYPE_GEOMETRY)->unit); }

Type fixed(int16_t code, int32_t bytes) {
  if (rowOf(code).width == Width::kVariable || bytes <= 0) {
    throw invalid_argument("fixed(" + typeName(code) + ", " + std::to_string(bytes) +
                           "): needs a fixed-width type and a positive width");
  }
  return {code, bytes};
}

Column column(Type type, const std::vector<Value> &values) {
  Column out(type.code, type.bytes);
  for (size_t row = 0; row < values.size(); ++row) {
    appendValue(out, values[row], row);
  }
  return out;
}

Block block(int32_t rows) {
  if (rows < 0) throw invalid_argument("a block of " + std::to_string(rows) + " rows");
  return Block(rows, {});
}

Block block(std::vector<Column> columns) {
  int32_t rows = columns.empty() ? 0 : columns.front().rows();
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].rows() != rows) {
      throw invalid_argument("argument " + std::to_string(i + 1) + " has " + std::to_string(columns[i].rows()) +
                             " rows, the block " + std::to_string(rows));
    }
  }
  return Block(rows, std::move(columns));
}

std::vector<Value> values(const SUdfColumn &column) {
  std::vector<Violation> broken = checkColumnStructure(column);
  if (!broken.empty()) {
    std::ostringstream out;
    out << "the column cannot be read:";
    describeInto(out, broken);
    throw invalid_argument(out.str());
  }
  std::vector<Value> out;
  out.reserve(static_cast<size_t>(column.colData.numOfRows));
  for (int32_t row = 0; row < column.colData.numOfRows; ++row) {
    out.push_back(readValue(column, row));
  }
  return out;
}

Plugin load(const std::string &path) { return Plugin(path, functionNameFromPath(path)); }
Plugin load(const std::string &path, const std::string &functionName) { return Plugin(path, functionName); }

std::vector<Value> CallResult::values() const { return testing::values(*result.get()); }

std::string CallResult::describe() const {
  std::ostringstream out;
  out << "returned " << statusName(status);
  if (!violations.empty()) out << "; the result column:";
  describeInto(out, violations);
  return out.str();
}

const JudgeRules kStrictFunction(Contract::kScalar, Nulls::kStrict, Widths::kDeclared);
const JudgeRules kNonStrictFunction(Contract::kScalar, Nulls::kAny, Widths::kDeclared);

CallResult call(const Plugin &plugin, Block &arguments, Type resultType) {
  return run(plugin.scalarFunction(), arguments, resultType, kStrictFunction);
}
CallResult call(UdfScalarFn function, Block &arguments, Type resultType) {
  return run(function, arguments, resultType, kStrictFunction);
}
CallResult call(const Plugin &plugin, Block &arguments, Type resultType, const JudgeRules &rules) {
  return run(plugin.scalarFunction(), arguments, resultType, rules);
}
CallResult call(UdfScalarFn function, Block &arguments, Type resultType, const JudgeRules &rules) {
  return run(function, arguments, resultType, rules);
}

}  // namespace udfhost::testing
