/*
 * Checks how APIRequest reads parameters out of a JSON value: presence, lookup with a fallback,
 * and the string getter with its necessity and validator. Most tests parse the same small object,
 * whose members cover a filled string, an empty one, a number and a null, and ask for a name it
 * lacks to cover absence.
 */
#include <gtest/gtest.h>
#include <json/reader.h>

#include <sstream>

#include "tests/host/json_printer.h"
#include "webapi_host.h"

namespace {

using QUMO::APIRequest;

// The stream extraction throws on text that does not parse, so a mistyped literal fails the test
// rather than passing as null.
Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  std::istringstream stream(text);
  stream >> value;
  return value;
}

const char kParams[] = R"({"name":"vol1","empty":"","number":10,"none":null})";

TEST(APIRequestTest, HasParamCountsEveryPresentMember) {
  const APIRequest request(ParseJson(kParams));
  EXPECT_TRUE(request.HasParam("name"));
  EXPECT_TRUE(request.HasParam("empty"));
  EXPECT_TRUE(request.HasParam("none"));
  EXPECT_FALSE(request.HasParam("absent"));
  EXPECT_FALSE(request.HasParam("Name"));
}

TEST(APIRequestTest, GetParamGivesTheValueOrTheFallback) {
  const APIRequest request(ParseJson(kParams));
  EXPECT_EQ(request.GetParam("number", Json::Value(0)), Json::Value(10));
  EXPECT_EQ(request.GetParam("name", Json::Value("x")), Json::Value("vol1"));
  // The fallback replaces an absent member only; a member that is present with null is returned as
  // null.
  EXPECT_TRUE(request.GetParam("none", Json::Value(5)).isNull());
  EXPECT_EQ(request.GetParam("absent", Json::Value(5)), Json::Value(5));
}

TEST(APIRequestTest, AnythingButAnObjectGivesNoParameters) {
  for (const char* text : {"[1,2]", "\"name\"", "null", "3"}) {
    const APIRequest request(ParseJson(text));
    EXPECT_TRUE(request.Params().isObject()) << text;
    EXPECT_EQ(request.Params().size(), 0u) << text;
  }
}

TEST(APIRequestTest, ParamsIsTheObjectGiven) {
  const APIRequest request(ParseJson(kParams));
  EXPECT_EQ(request.Params(), ParseJson(kParams));
}

bool StartsWithVol(const std::string& text) {
  // Searching backwards from position 0 can match only at the start, so this is a prefix test:
  // "vol1" passes and the empty string does not.
  return text.rfind("vol", 0) == 0;
}

bool RefuseAll(const std::string&) { return false; }

TEST(APIRequestTest, GetAndCheckString) {
  struct Case {
    const char* label;
    const char* name;
    APIRequest::PARAM_NECESSITY necessity;
    APIRequest::StringValidator validator;
    bool invalid;
    const char* value;
  };
  const auto required = APIRequest::PARAM_REQUIRED;
  const auto optional = APIRequest::PARAM_OPTIONAL;
  // Optional excuses absence, not a wrong type: the optional number is as invalid as the required
  // one. The last row shows that a present but empty string still reaches the validator.
  const Case cases[] = {
      {"required string", "name", required, nullptr, false, "vol1"},
      {"required empty string", "empty", required, nullptr, false, ""},
      {"required absent", "absent", required, nullptr, true, ""},
      {"required number", "number", required, nullptr, true, ""},
      {"required null", "none", required, nullptr, true, ""},
      {"optional absent", "absent", optional, nullptr, false, ""},
      {"optional string", "name", optional, nullptr, false, "vol1"},
      {"optional number", "number", optional, nullptr, true, ""},
      {"validator accepts", "name", required, StartsWithVol, false, "vol1"},
      {"validator refuses", "name", required, RefuseAll, true, ""},
      {"validator refuses empty", "empty", required, StartsWithVol, true, ""},
  };
  const APIRequest request(ParseJson(kParams));
  for (const Case& c : cases) {
    const QUMO::APIParameter<std::string> parameter =
        request.GetAndCheckString(c.name, c.necessity, c.validator);
    EXPECT_EQ(parameter.IsInvalid(), c.invalid) << c.label;
    // A refused value reads as the empty string, the same as an absent optional one or a real
    // empty one, so only IsInvalid tells them apart.
    EXPECT_EQ(parameter.Get(), c.value) << c.label;
  }
}

}  // namespace
