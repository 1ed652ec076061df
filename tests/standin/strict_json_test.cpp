// JSON as the stand-in reads it: strictly, any value at the root, no member
// named twice.
#include "strict_json.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(StrictJsonTest, ReadsOneStrictJsonTextOfAnyValue) {
  // The refused rows are mostly things a lenient JSON reader would let pass. The last one, 100000
  // opening brackets, has to come back as a plain false instead of exhausting the stack.
  const struct {
    const char* name;
    std::string text;
    bool read;
  } cases[] = {
      {"object", R"({"prefix":"Share#","name":"a"})", true},
      {"array", "[1,2]", true},
      {"number", "12", true},
      {"string", R"("Share")", true},
      {"null", "null", true},
      {"white space around", " {\"a\":1}\n", true},
      {"a member named twice", R"({"name":"a","name":"b"})", false},
      {"a comment", "{\"a\":1} // note", false},
      {"text after the value", "{\"a\":1} x", false},
      {"a trailing comma", "[1,2,]", false},
      {"single quotes", "{'a':1}", false},
      {"a dropped value", "[1,,2]", false},
      {"not JSON", "Share", false},
      {"empty", "", false},
      {"nested too deep", std::string(100000, '['), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each row, so a value read earlier cannot affect the next parse.
    Json::Value value;
    EXPECT_EQ(qumo::common::ParseStrictJson(c.text, &value), c.read);
  }
}

TEST(StrictJsonTest, GivesTheValueRead) {
  Json::Value value;
  // Checks the output parameter, which the table above ignores: an array inside an object keeps
  // its order and the types of its elements.
  ASSERT_TRUE(qumo::common::ParseStrictJson(R"({"a":[1,"x"]})", &value));
  EXPECT_EQ(value["a"][0], 1);
  EXPECT_EQ(value["a"][1], "x");
}

}  // namespace
