/*
 * Checks the way from a request's raw text to its routing and typed parameters, one step at a
 * time. ParseFormFields splits form text into decoded name and value pairs, with the escapes
 * PercentDecode covers. BuildRequest takes such pairs, keeps api, version and method as plain text
 * and gathers the others in a JSON object, with values typed as TypedValue's cases show. Text that
 * is not UTF-8 or holds a NUL must be refused there with a reason. The tests share no state, and
 * most are tables whose labels name the failing row.
 */
#include "param_decoding.h"

#include <gtest/gtest.h>

#include "tests/host/json_printer.h"

namespace {

using qumo::webapi::Field;
using qumo::webapi::Fields;

// An object with a single member, for expected values in a table, where a Json::Value cannot be
// written as an object in place.
Json::Value Object(const char* name, const Json::Value& value) {
  Json::Value object(Json::objectValue);
  object[name] = value;
  return object;
}

// A text that is one complete, strict JSON value becomes that value; any other comes back
// unchanged as a string, blanks included. So 10 is a number, while 007, +1 and 10 apples stay
// texts, and no input is an error.
TEST(ParamDecodingTest, TypedValue) {
  struct Case {
    const char* label;
    std::string text;
    Json::Value expected;
  };
  // Nesting past JsonCpp's stack limit makes its reader throw; the caller must get the text back
  // as a string instead.
  const std::string deep(5000, '[');
  const Case cases[] = {
      {"integer", "10", Json::Value(10)},
      {"negative integer", "-3", Json::Value(-3)},
      {"fraction", "1.5", Json::Value(1.5)},
      {"exponent", "2e3", Json::Value(2000.0)},
      {"beyond 64-bit signed", "12345678901234567890",
       Json::Value(Json::UInt64(12345678901234567890ull))},
      {"true", "true", Json::Value(true)},
      {"null", "null", Json::Value()},
      {"quoted string", "\"10\"", Json::Value("10")},
      {"escaped string", "\"a\\u00e9\"", Json::Value("a\xC3\xA9")},
      {"object", "{\"a\":1}", Object("a", Json::Value(1))},
      {"surrounding white space", " 10\n", Json::Value(10)},
      {"bare word", "Share", Json::Value("Share")},
      {"empty", "", Json::Value("")},
      {"only blanks", "  ", Json::Value("  ")},
      {"unclosed array", "[1", Json::Value("[1")},
      {"name=value text", "a=b", Json::Value("a=b")},
      {"trailing text", "10 apples", Json::Value("10 apples")},
      {"two values", "1 2", Json::Value("1 2")},
      {"leading zero", "007", Json::Value("007")},
      {"lone minus", "-", Json::Value("-")},
      {"plus sign", "+1", Json::Value("+1")},
      {"dot without fraction", "1.", Json::Value("1.")},
      {"single quotes", "'x'", Json::Value("'x'")},
      {"comment", "1 // one", Json::Value("1 // one")},
      {"too deep", deep, Json::Value(deep)},
  };
  for (const Case& c : cases) {
    const Json::Value value = qumo::webapi::TypedValue(c.text);
    // JsonCpp tells signed, unsigned and real numbers apart, so 2e3 must come out as a real and
    // not as the integer 2000. Comparing the types by themselves makes such a mismatch plain in
    // the failure.
    EXPECT_EQ(value.type(), c.expected.type()) << c.label;
    EXPECT_EQ(value, c.expected) << c.label;
  }
}

TEST(ParamDecodingTest, IsValidUtf8) {
  struct Case {
    const char* label;
    const char* text;
    bool valid;
  };
  // Which sequences are well-formed is the decoder's (utf8_test.cpp); here,
  // that a whole text is checked, to its last byte.
  const Case cases[] = {
      {"ASCII", "abc", true},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       true},
      {"lone continuation", "\x80", false},
      {"truncated at the end", "a\xC3", false},
      {"invalid after valid", "\xC3\xA9\xFF", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qumo::webapi::IsValidUtf8(c.text), c.valid) << c.label;
  }
}

// Decoding is a single pass: %2B gives a plus sign that is not then turned into a space. A percent
// sign needs two hex digits after it, so %%41 is refused at its first percent sign rather than
// read as a percent sign and A.
TEST(ParamDecodingTest, PercentDecode) {
  struct Case {
    const char* label;
    const char* text;
    bool ok;
    // A std::string, because a decoded text may hold a NUL; that case gives its length, 3, as a
    // conversion from a pointer would stop after the a.
    std::string decoded;
  };
  const Case cases[] = {
      {"plain", "abc", true, "abc"},
      {"plus is space", "a+b", true, "a b"},
      {"escaped plus", "%2B", true, "+"},
      {"upper and lower hex", "%4a%4A", true, "JJ"},
      {"UTF-8 bytes", "%E2%82%AC", true, "\xE2\x82\xAC"},
      {"NUL byte", "a%00b", true, std::string("a\0b", 3)},
      {"quote", "%22x%22", true, "\"x\""},
      {"lone percent", "%", false, ""},
      {"one digit", "%4", false, ""},
      {"not hex", "%G1", false, ""},
      {"percent at end", "100%", false, ""},
      {"double percent", "%%41", false, ""},
  };
  for (const Case& c : cases) {
    std::string decoded;
    EXPECT_EQ(qumo::webapi::PercentDecode(c.text, &decoded), c.ok) << c.label;
    // After a refusal the output is left unchecked, so callers should not rely on what it holds.
    if (c.ok) {
      EXPECT_EQ(decoded, c.decoded) << c.label;
    }
  }
}

// The text is split at each ampersand, then at the first equals sign, and only then decoded. That
// order lets q=%26 carry an ampersand in its value and x=a=b keep its second equals sign.
TEST(ParamDecodingTest, ParseFormFields) {
  struct Case {
    const char* label;
    const char* text;
    bool ok;
    Fields fields;
  };
  const Case cases[] = {
      {"empty", "", true, {}},
      {"two fields", "a=1&b=2", true, {{"a", "1"}, {"b", "2"}}},
      {"empty pieces skipped", "&a=1&&b=2&", true, {{"a", "1"}, {"b", "2"}}},
      {"no equals sign", "flag", true, {{"flag", ""}}},
      {"equals sign in value", "x=a=b", true, {{"x", "a=b"}}},
      {"name and value decoded", "a+b=c%26d", true, {{"a b", "c&d"}}},
      {"encoded ampersand", "q=%26", true, {{"q", "&"}}},
      {"empty name", "=x", false, {}},
      {"malformed escape", "a=%zz", false, {}},
      {"malformed escape in name", "%=1", false, {}},
  };
  for (const Case& c : cases) {
    Fields fields;
    std::string error;
    EXPECT_EQ(qumo::webapi::ParseFormFields(c.text, &fields, &error), c.ok)
        << c.label;
    if (c.ok) {
      EXPECT_EQ(fields, c.fields) << c.label;
    } else {
      EXPECT_FALSE(error.empty()) << c.label;
    }
  }
}

TEST(ParamDecodingTest, BuildRequestSeparatesRoutingFromParameters) {
  // The quotes around A show that routing fields are not read as JSON, unlike limit, whose 10
  // becomes a number. The name given twice shows that the last value wins.
  const Fields fields = {{"api", "\"A\""},  {"version", "1"},
                         {"method", "get"}, {"limit", "10"},
                         {"name", "first"}, {"name", "second"}};
  qumo::webapi::Request request;
  std::string error;
  ASSERT_TRUE(qumo::webapi::BuildRequest(fields, &request, &error)) << error;
  EXPECT_EQ(request.api, "\"A\"");
  EXPECT_EQ(request.version, "1");
  EXPECT_EQ(request.method, "get");
  Json::Value expected(Json::objectValue);
  expected["limit"] = 10;
  expected["name"] = "second";
  EXPECT_EQ(request.params, expected);
}

TEST(ParamDecodingTest, BuildRequestWithoutFields) {
  qumo::webapi::Request request;
  std::string error;
  ASSERT_TRUE(qumo::webapi::BuildRequest({}, &request, &error));
  // Routing fields that were not sent are unset, which a caller can tell by testing them.
  EXPECT_FALSE(request.api || request.version || request.method);
  // Checked apart from the size, since a null Json::Value has size 0 as well.
  EXPECT_TRUE(request.params.isObject());
  EXPECT_EQ(request.params.size(), 0u);
}

TEST(ParamDecodingTest, BuildRequestRefusesUnreadableText) {
  using namespace std::string_literals;
  struct Case {
    Fields fields;
    const char* error_part;
  };
  // Names and values, routing fields and parameters are all checked. The s suffix keeps the bytes
  // after a NUL, where a plain literal would be cut to ab. In the raw strings the escape is still
  // six characters of JSON text, so the NUL appears only once the value is parsed, even inside
  // nested members.
  const Case cases[] = {
      {{{"name", "a\xFF"}}, "UTF-8"},
      {{{"n\xC3", "x"}}, "UTF-8"},
      {{{"api", "\xC0\xAF"}}, "UTF-8"},
      {{{"keyword", "ab\0cd"s}}, "NUL"},
      {{{"na\0me"s, "x"}}, "NUL"},
      {{{"method", "list\0"s}}, "NUL"},
      // JSON texts whose escapes decode to a NUL, wherever it lies.
      {{{"name", R"("media\u0000evil")"}}, "\\u0000"},
      {{{"keyword", R"( "Repl\u0000zzz" )"}}, "\\u0000"},
      {{{"title", R"({"na\u0000me":"x"})"}}, "\\u0000"},
      {{{"title", R"({"a":["x",{"b":"y\u0000"}]})"}}, "\\u0000"},
  };
  for (const Case& c : cases) {
    qumo::webapi::Request request;
    std::string error;
    EXPECT_FALSE(qumo::webapi::BuildRequest(c.fields, &request, &error))
        << c.fields[0].first;
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
  }
  // A JSON escape of another control character is a text like any other.
  qumo::webapi::Request request;
  std::string error;
  ASSERT_TRUE(
      qumo::webapi::BuildRequest({{"name", R"("a\u0001b")"}}, &request, &error))
      << error;
  // The literal is in two pieces because a hex escape takes every hex digit that follows: written
  // as one, the b would join the escape and give the single byte 0x1B.
  EXPECT_EQ(request.params["name"],
            "a\x01"
            "b");
}

}  // namespace
