// udfJsonFind and udfJsonString (veskudfvalue.h): a top-level key of a JSON
// object's text, in UTF-8 and in UCS-4 (as a JSON column holds an object),
// against the shapes JSON test suites use: every kind, nesting, escapes and
// surrogate pairs, duplicate keys, whitespace, numbers at their limits and
// malformed text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "json_find_c.h"
#include "udfhost/column.h"
#include "values/values.h"
#include "veskudfvalue.h"

namespace {

constexpr EUdfTextEncoding kEncodings[] = {UDF_TEXT_UTF8, UDF_TEXT_UCS4};

const char *name(EUdfTextEncoding e) { return e == UDF_TEXT_UTF8 ? "UTF-8" : "UCS-4"; }

// A document in one encoding, kept alive for the spans that point into it.
class Doc {
 public:
  Doc(const std::string &utf8, EUdfTextEncoding encoding) : encoding_(encoding) {
    if (encoding == UDF_TEXT_UTF8) {
      bytes_ = utf8;
    } else {
      udfrun::appendUtf8AsUcs4(bytes_, utf8);
    }
  }
  // UCS-4 units given directly, for units no UTF-8 text encodes.
  static Doc ucs4Units(const std::vector<uint32_t> &units) {
    Doc d("", UDF_TEXT_UCS4);
    for (uint32_t u : units) {
      for (int k = 0; k < 4; ++k) d.bytes_ += static_cast<char>((u >> (8 * k)) & 0xFF);
    }
    return d;
  }
  SUdfJsonText text() const { return {bytes_.data(), static_cast<int32_t>(bytes_.size()), encoding_}; }
  int32_t find(const std::string &key, SUdfJsonValue *out) const {
    return udfJsonFind(text(), key.data(), static_cast<int32_t>(key.size()), out);
  }

 private:
  std::string bytes_;
  EUdfTextEncoding encoding_;
};

// A span of JSON text back in UTF-8.
std::string utf8(SUdfJsonText t) {
  std::string bytes(t.data, static_cast<size_t>(t.len));
  return t.encoding == UDF_TEXT_UTF8 ? bytes : udfrun::ucs4ToUtf8(bytes);
}

std::string unescaped(const SUdfJsonValue &v) {
  int32_t n = udfJsonString(&v, nullptr, 0);
  EXPECT_GE(n, 0);
  std::string out(static_cast<size_t>(n), '\0');
  EXPECT_EQ(udfJsonString(&v, out.data(), n), n);
  return out;
}

// A value as one line of text: its kind and what it holds.
std::string described(const SUdfJsonValue &v) {
  switch (v.kind) {
    case UDF_JSON_ABSENT: return "absent";
    case UDF_JSON_NULL: return "null";
    case UDF_JSON_BOOL: return v.boolean ? "bool true" : "bool false";
    case UDF_JSON_NUMBER:
      return "number " + utf8(v.text) + (v.isInteger ? " integer " + std::to_string(v.integer) : "");
    case UDF_JSON_STRING: return "string " + unescaped(v);
    case UDF_JSON_OBJECT: return "object " + utf8(v.text);
    case UDF_JSON_ARRAY: return "array " + utf8(v.text);
  }
  return "?";
}

struct Lookup {
  const char *doc;
  const char *key;
  const char *found;  // described()
};

void expectLookups(const std::vector<Lookup> &table) {
  for (EUdfTextEncoding e : kEncodings) {
    for (const Lookup &l : table) {
      SCOPED_TRACE(std::string(name(e)) + " " + l.doc + " key " + l.key);
      Doc doc(l.doc, e);
      SUdfJsonValue v;
      ASSERT_EQ(doc.find(l.key, &v), TSDB_CODE_SUCCESS);
      EXPECT_EQ(v.errorAt, -1);
      EXPECT_EQ(v.text.encoding, e);
      EXPECT_EQ(described(v), l.found);
    }
  }
}

const char *kSensor =
    R"({"unit":"C","fw":"2.1.0","n":12,"ok":true,"off":false,"none":null,)"
    R"("loc":{"lat":52.5,"tags":["a","b"]},"hist":[{"t":1},[]],"e":{},"z":[]})";

TEST(JsonFind, EveryKindOfValue) {
  expectLookups({
      {kSensor, "unit", "string C"},
      {kSensor, "fw", "string 2.1.0"},
      {kSensor, "n", "number 12 integer 12"},
      {kSensor, "ok", "bool true"},
      {kSensor, "off", "bool false"},
      {kSensor, "none", "null"},
      {kSensor, "loc", R"(object {"lat":52.5,"tags":["a","b"]})"},
      {kSensor, "hist", R"(array [{"t":1},[]])"},
      {kSensor, "e", "object {}"},
      {kSensor, "z", "array []"},
      {kSensor, "missing", "absent"},
      {kSensor, "", "absent"},
      {"{}", "a", "absent"},
      {R"({"":1})", "", "number 1 integer 1"},
  });
}

TEST(JsonFind, OnlyTopLevelKeysAndNestedTextReadsInTurn) {
  expectLookups({
      {R"({"o":{"k":1},"a":[{"k":2}]})", "k", "absent"},
      {R"({"o":{"k":1},"k":3})", "k", "number 3 integer 3"},
      // A key's text inside a string is no key.
      {R"({"s":"\"k\":1"})", "k", "absent"},
  });
  for (EUdfTextEncoding e : kEncodings) {
    Doc doc(kSensor, e);
    SUdfJsonValue loc, lat, tags;
    ASSERT_EQ(doc.find("loc", &loc), TSDB_CODE_SUCCESS);
    ASSERT_EQ(udfJsonFind(loc.text, "lat", -1, &lat), TSDB_CODE_SUCCESS);
    EXPECT_EQ(lat.kind, UDF_JSON_NUMBER);
    EXPECT_EQ(lat.number, 52.5);
    EXPECT_FALSE(lat.isInteger);
    ASSERT_EQ(udfJsonFind(loc.text, "tags", -1, &tags), TSDB_CODE_SUCCESS);
    EXPECT_EQ(described(tags), R"(array ["a","b"])");
    // An array is no object to look into.
    SUdfJsonValue inside;
    EXPECT_EQ(udfJsonFind(tags.text, "a", -1, &inside), TSDB_CODE_UDF_INVALID_VALUE);
    EXPECT_EQ(inside.errorAt, 0);
  }
}

TEST(JsonFind, EscapesAndSurrogatePairsResolve) {
  expectLookups({
      {R"({"s":"a\"b\\c\/d"})", "s", "string a\"b\\c/d"},
      {R"({"s":"\b\f\n\r\t"})", "s", "string \b\f\n\r\t"},
      {R"({"s":"\u0041\u00e9\u20AC"})", "s", "string Aé€"},
      {R"({"s":"\ud83d\ude00"})", "s", "string 😀"},
      {R"({"s":"\uD834\uDD1E!"})", "s", "string 𝄞!"},
      // Lone surrogates are valid JSON text but no character: U+FFFD.
      {R"({"s":"\ud83d"})", "s", "string \uFFFD"},
      {R"({"s":"\ude00x"})", "s", "string \uFFFDx"},
      {R"({"s":"\ud83d\u0041"})", "s", "string \uFFFDA"},
      {R"({"s":"\ud83d\ud83d\ude00"})", "s", "string \uFFFD😀"},
      {R"({"s":"Zé😀 raw"})", "s", "string Zé😀 raw"},
      {R"({"s":""})", "s", "string "},
      // Keys compare with their escapes resolved.
      {R"({"k\"q":5})", "k\"q", "number 5 integer 5"},
      {R"({"\u0041":1})", "A", "number 1 integer 1"},
      {R"({"caf\u00e9":1})", "café", "number 1 integer 1"},
      {R"({"\ud83d\ude00":2})", "😀", "number 2 integer 2"},
      {R"({"a\\b":3})", "a\\b", "number 3 integer 3"},
      {R"({"a\\b":3})", "ab", "absent"},
      {R"({"ab":3})", "a", "absent"},
      {R"({"a":3})", "ab", "absent"},
  });
  // The \u0000 case: the NUL is kept, not taken for an end.
  Doc doc(R"({"s":"x\u0000y"})", UDF_TEXT_UTF8);
  SUdfJsonValue v;
  ASSERT_EQ(doc.find("s", &v), TSDB_CODE_SUCCESS);
  EXPECT_EQ(unescaped(v), std::string("x\0y", 3));
  EXPECT_EQ(utf8(v.text), R"(x\u0000y)");  // the span holds the escapes as written
}

TEST(JsonFind, TheLastOfDuplicateKeysCounts) {
  expectLookups({
      {R"({"a":1,"a":2})", "a", "number 2 integer 2"},
      {R"({"a":1,"b":0,"a":"x","c":0})", "a", "string x"},
      {R"({"a":1,"\u0061":{"b":1}})", "a", R"(object {"b":1})"},
      {R"({"a":1,"b":{"a":3}})", "a", "number 1 integer 1"},
  });
}

TEST(JsonFind, WhitespaceAnywhereBetweenTokens) {
  expectLookups({
      {" \t\n\r{ \"a\" \n: \t 1 , \"b\" :\r[ 1 ,\n{ } ] }\n ", "b", "array [ 1 ,\n{ } ]"},
      {" \t\n\r{ \"a\" \n: \t 1 , \"b\" :\r[ 1 ,\n{ } ] }\n ", "a", "number 1 integer 1"},
      {"{\"a\":\"  spaced  \"}", "a", "string   spaced  "},
  });
}

TEST(JsonFind, NumbersAtTheirLimits) {
  struct Number {
    const char *text;
    bool isInteger;
    int64_t integer;
  };
  const Number table[] = {
      {"0", true, 0},
      {"-0", true, 0},
      {"7", true, 7},
      {"-12", true, -12},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"18446744073709551616", false, 0},
      {"1.0", false, 0},
      {"1e2", false, 0},
      {"1E+2", false, 0},
      {"-0.0", false, 0},
      {"0.0012", false, 0},
      {"123.456e-7", false, 0},
      {"2.2250738585072014e-308", false, 0},
      {"4.9e-324", false, 0},
      {"1.7976931348623157e308", false, 0},
      {"1e400", false, 0},
      {"-1e400", false, 0},
      {"1e-400", false, 0},
      {"1e99999999999999999999", false, 0},
      {"0.000000000000000000000000000000000000000000001", false, 0},
  };
  for (EUdfTextEncoding e : kEncodings) {
    for (const Number &n : table) {
      SCOPED_TRACE(std::string(name(e)) + " " + n.text);
      Doc doc(std::string("{\"x\":") + n.text + "}", e);
      SUdfJsonValue v;
      ASSERT_EQ(doc.find("x", &v), TSDB_CODE_SUCCESS);
      ASSERT_EQ(v.kind, UDF_JSON_NUMBER);
      EXPECT_EQ(utf8(v.text), n.text);
      double want = std::strtod(n.text, nullptr);  // glibc's strtod rounds exactly
      EXPECT_EQ(v.number, want);
      EXPECT_EQ(std::signbit(v.number), std::signbit(want));
      EXPECT_EQ(v.isInteger, n.isInteger);
      if (n.isInteger) {
        EXPECT_EQ(v.integer, n.integer);
      }
    }
  }
}

TEST(JsonFind, LongNumbersStillRoundExactly) {
  // 2^53 + 1 lies halfway between two doubles: the digits far past the
  // first 768 decide the rounding, so they must not be dropped unseen.
  const std::string halfway = "9007199254740993";
  const std::vector<std::string> table = {
      halfway + "." + std::string(900, '0'),
      halfway + "." + std::string(900, '0') + "1",
      "0." + std::string(400, '0') + halfway + std::string(900, '0') + "1e416",
      std::string(1000, '9'),
      "-0." + std::string(1000, '1'),
  };
  for (const std::string &text : table) {
    SCOPED_TRACE(text.substr(0, 40) + "… (" + std::to_string(text.size()) + " characters)");
    Doc doc("{\"x\":" + text + "}", UDF_TEXT_UTF8);
    SUdfJsonValue v;
    ASSERT_EQ(doc.find("x", &v), TSDB_CODE_SUCCESS);
    EXPECT_EQ(v.number, std::strtod(text.c_str(), nullptr));
    EXPECT_FALSE(v.isInteger);
  }
}

TEST(JsonFind, MalformedTextIsRefusedWithWhere) {
  struct Bad {
    const char *doc;
    int32_t at;  // code unit of the fault (all ASCII before it)
  };
  const Bad table[] = {
      {"", 0},
      {"   ", 3},
      {"[1]", 0},
      {"\"{}\"", 0},
      {"null", 0},
      {"{", 1},
      {"{\"a\"}", 4},
      {"{\"a\" 1}", 5},
      {"{\"a\":}", 5},
      {"{\"a\":1,}", 7},
      {"{\"a\":1 \"b\":2}", 7},
      {"{,}", 1},
      {"{'a':1}", 1},
      {"{a:1}", 1},
      {"{\"a\":1}}", 7},
      {"{\"a\":1} x", 8},
      {"{\"a\":1}{}", 7},
      {"{\"a\":01}", 6},
      {"{\"a\":-}", 6},
      {"{\"a\":+1}", 5},
      {"{\"a\":.5}", 5},
      {"{\"a\":1.}", 7},
      {"{\"a\":1e}", 7},
      {"{\"a\":1e+}", 8},
      {"{\"a\":0x10}", 6},
      {"{\"a\":NaN}", 5},
      {"{\"a\":Infinity}", 5},
      {"{\"a\":tru}", 8},
      {"{\"a\":nul}", 8},
      {"{\"a\":True}", 5},
      {"{\"a\":\"open}", 11},
      {"{\"a\":\"\\x\"}", 7},
      {"{\"a\":\"\\u12g4\"}", 7},
      {"{\"a\":\"\\u12\"}", 7},
      {"{\"a\":\"tab\tin\"}", 9},
      {"{\"a\":\"nl\nin\"}", 8},
      {"{\"a\":[1,2}", 9},
      {"{\"a\":[1,]}", 8},
      {"{\"a\":[,1]}", 6},
      {"{\"a\":{\"b\"}}", 9},
      {"{\"a\":{\"b\":1,}}", 12},
      {"{\"a\":[1]]}", 8},
      {"{\"a\":1}/* c */", 7},
      {"{\"a\":\"x\"\"y\"}", 8},
      {"{\"a\":1,\"b\"", 10},
      {"\f{\"a\":1}", 0},
  };
  for (EUdfTextEncoding e : kEncodings) {
    for (const Bad &b : table) {
      SCOPED_TRACE(std::string(name(e)) + " " + b.doc);
      Doc doc(b.doc, e);
      SUdfJsonValue v;
      EXPECT_EQ(doc.find("a", &v), TSDB_CODE_UDF_INVALID_VALUE);
      EXPECT_EQ(v.kind, UDF_JSON_ABSENT);
      EXPECT_EQ(v.errorAt, b.at);
    }
  }
}

TEST(JsonFind, TextThatIsNoCharactersIsRefused) {
  const std::vector<std::string> utf8Bad = {
      "{\"a\":\"\xff\"}",              // no UTF-8 byte
      "{\"a\":\"\xc0\xaf\"}",          // overlong '/'
      "{\"a\":\"\xe0\x80\xaf\"}",      // overlong, three bytes
      "{\"a\":\"\xed\xa0\x80\"}",      // a surrogate
      "{\"a\":\"\xf4\x90\x80\x80\"}",  // past U+10FFFF
      "{\"a\":\"\xc3\"}",              // cut short
      "{\"\xc3\":1}",                  // in a key
  };
  for (const std::string &text : utf8Bad) {
    SUdfJsonValue v;
    Doc doc(text, UDF_TEXT_UTF8);
    EXPECT_EQ(doc.find("a", &v), TSDB_CODE_UDF_INVALID_VALUE) << text;
    EXPECT_GE(v.errorAt, 2) << text;
  }
  // UCS-4 units that are no character, inside a string.
  for (uint32_t unit : {0xD800u, 0xDFFFu, 0x110000u, 0xFFFFFFFFu}) {
    Doc doc = Doc::ucs4Units({'{', '"', 'a', '"', ':', '"', unit, '"', '}'});
    SUdfJsonValue v;
    EXPECT_EQ(doc.find("a", &v), TSDB_CODE_UDF_INVALID_VALUE) << unit;
    EXPECT_EQ(v.errorAt, 6) << unit;
  }
}

TEST(JsonFind, NestingUpToTheLimit) {
  auto nested = [](int levels) {
    return "{\"a\":" + std::string(static_cast<size_t>(levels), '[') + std::string(static_cast<size_t>(levels), ']') +
           ",\"b\":1}";
  };
  for (EUdfTextEncoding e : kEncodings) {
    SUdfJsonValue v;
    Doc ok(nested(UDF_JSON_MAX_DEPTH), e);
    ASSERT_EQ(ok.find("b", &v), TSDB_CODE_SUCCESS);
    EXPECT_EQ(v.integer, 1);
    Doc deep(nested(UDF_JSON_MAX_DEPTH + 1), e);
    EXPECT_EQ(deep.find("b", &v), TSDB_CODE_UDF_INVALID_VALUE);
    EXPECT_EQ(v.errorAt, 5 + UDF_JSON_MAX_DEPTH);
    // Far deeper than any stack would allow a recursive reader.
    Doc hostile("{\"a\":" + std::string(1000000, '['), e);
    EXPECT_EQ(hostile.find("b", &v), TSDB_CODE_UDF_INVALID_VALUE);
  }
  // Objects and arrays alternating: each level closes with its own bracket.
  SUdfJsonValue v;
  std::string good = "{\"a\":";
  for (int i = 0; i < 100; ++i) good += i % 2 ? "[" : "{\"k\":";
  good += "1";
  for (int i = 99; i >= 0; --i) good += i % 2 ? "]" : "}";
  good += "}";
  Doc goodDoc(good, UDF_TEXT_UTF8);
  ASSERT_EQ(goodDoc.find("a", &v), TSDB_CODE_SUCCESS) << good;
  EXPECT_EQ(v.kind, UDF_JSON_OBJECT);
  // The same with one closing bracket swapped for the other kind.
  std::string swapped = good;
  swapped[swapped.rfind(']')] = '}';
  EXPECT_EQ(Doc(swapped, UDF_TEXT_UTF8).find("a", &v), TSDB_CODE_UDF_INVALID_VALUE);
}

TEST(JsonFind, AStringIntoASmallBufferIsCutAtACharacter) {
  Doc doc(R"({"s":"h\u00e9llo😀"})", UDF_TEXT_UCS4);
  SUdfJsonValue v;
  ASSERT_EQ(doc.find("s", &v), TSDB_CODE_SUCCESS);
  EXPECT_EQ(udfJsonString(&v, nullptr, 0), 10);  // h é(2) l l o 😀(4)
  char buf[16];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(udfJsonString(&v, buf, 2), 10);
  EXPECT_EQ(std::string(buf, 3), "h##");  // é does not fit in the second byte
  EXPECT_EQ(udfJsonString(&v, buf, 9), 10);
  EXPECT_EQ(std::string(buf, 7), "héllo#");
  EXPECT_EQ(udfJsonString(&v, buf, 10), 10);
  EXPECT_EQ(std::string(buf, 10), "héllo😀");
  SUdfJsonValue number;
  ASSERT_EQ(Doc(R"({"n":1})", UDF_TEXT_UTF8).find("n", &number), TSDB_CODE_SUCCESS);
  EXPECT_EQ(udfJsonString(&number, buf, 16), -1);
}

TEST(JsonFind, BadArgumentsAreRefused) {
  SUdfJsonValue v;
  Doc doc(R"({"a":1})", UDF_TEXT_UTF8);
  EXPECT_EQ(udfJsonFind(doc.text(), nullptr, 0, &v), TSDB_CODE_UDF_INVALID_VALUE);
  EXPECT_EQ(udfJsonFind(doc.text(), "\xff", -1, &v), TSDB_CODE_UDF_INVALID_VALUE);  // a key that is no UTF-8
  SUdfJsonText none = {nullptr, -1, UDF_TEXT_UTF8};
  EXPECT_EQ(udfJsonFind(none, "a", -1, &v), TSDB_CODE_UDF_INVALID_VALUE);
  Doc wide(R"({"a":1})", UDF_TEXT_UCS4);
  SUdfJsonText cut = wide.text();
  cut.len -= 1;  // not whole characters
  EXPECT_EQ(udfJsonFind(cut, "a", -1, &v), TSDB_CODE_UDF_INVALID_VALUE);
  // keyLen counts bytes; -1 reads up to a zero byte.
  EXPECT_EQ(udfJsonFind(doc.text(), "ab", 1, &v), TSDB_CODE_SUCCESS);
  EXPECT_EQ(v.integer, 1);
}

// A JSON column's object, written by udfrun as a host stores it, and a JSON
// string holding the same text: the same bytes, the same lookups.
TEST(JsonFind, ReadsTheTextAJsonColumnHolds) {
  udfrun::TypeSpec json = udfrun::parseTypeSpec("json");
  udfhost::Column column(json.code, json.bytes);
  udfrun::appendValue(column, json, R"({ "unit" : "C", "fw" : "2.1.0", "n" : 3 })");
  udfrun::appendValue(column, json, R"("{\"unit\":\"C\",\"fw\":\"2.1.0\",\"n\":3}")");
  udfrun::appendValue(column, json, "42");
  udfrun::appendValue(column, json, R"("not an object")");
  for (int32_t row : {0, 1}) {
    SUdfJsonText text = udfColJsonText(column.get(), row);
    ASSERT_EQ(text.encoding, UDF_TEXT_UCS4);
    SUdfJsonValue v;
    ASSERT_EQ(udfJsonFind(text, "fw", -1, &v), TSDB_CODE_SUCCESS);
    EXPECT_EQ(described(v), "string 2.1.0");
    ASSERT_EQ(udfJsonFind(text, "n", -1, &v), TSDB_CODE_SUCCESS);
    EXPECT_EQ(v.integer, 3);
  }
  EXPECT_EQ(udfColJsonText(column.get(), 2).len, -1);  // a BIGINT-tagged row has no text
  SUdfJsonValue v;
  EXPECT_EQ(udfJsonFind(udfColJsonText(column.get(), 2), "n", -1, &v), TSDB_CODE_UDF_INVALID_VALUE);
  EXPECT_EQ(udfJsonFind(udfColJsonText(column.get(), 3), "n", -1, &v), TSDB_CODE_UDF_INVALID_VALUE);

  udfrun::TypeSpec varchar = udfrun::parseTypeSpec("varchar");
  udfhost::Column text(varchar.code, varchar.bytes);
  udfrun::appendValue(text, varchar, R"({"fw":"2.1.0"})");
  SUdfJsonText t = udfColJsonText(text.get(), 0);
  EXPECT_EQ(t.encoding, UDF_TEXT_UTF8);
  ASSERT_EQ(udfJsonFind(t, "fw", -1, &v), TSDB_CODE_SUCCESS);
  EXPECT_EQ(described(v), "string 2.1.0");
}

TEST(JsonFind, CallableFromC) {
  const std::string doc = R"({"a":"x\ty","n":-2.5})";
  int32_t kind = 0, written = 0;
  double number = 0;
  char buf[8];
  EXPECT_EQ(jsonFindFromC(doc.data(), static_cast<int32_t>(doc.size()), "a", &kind, &number, buf, 8, &written),
            TSDB_CODE_SUCCESS);
  EXPECT_EQ(kind, UDF_JSON_STRING);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(written)), "x\ty");
  EXPECT_EQ(jsonFindFromC(doc.data(), static_cast<int32_t>(doc.size()), "n", &kind, &number, buf, 8, &written),
            TSDB_CODE_SUCCESS);
  EXPECT_EQ(kind, UDF_JSON_NUMBER);
  EXPECT_EQ(number, -2.5);
  EXPECT_EQ(jsonFindFromC("{", 1, "n", &kind, &number, buf, 8, &written), TSDB_CODE_UDF_INVALID_VALUE);
}

}  // namespace
