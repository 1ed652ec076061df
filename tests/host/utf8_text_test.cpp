/*
 * Checks that ToValidUtf8 keeps valid text and replaces bad bytes with U+FFFD, and that
 * IsValidUtf8 agrees with it.
 */
#include "utf8_text.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8TextTest, ToValidUtf8) {
  struct Case {
    const char* label;
    std::string text;
    std::string valid;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  // Each bad byte gets a replacement of its own: the cut-off E2 82 gives two, F4 90 80 80 gives
  // four.
  const Case cases[] = {
      {"ASCII", "plain text", "plain text"},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"stray continuation byte", "a\x80z", "a" + fffd + "z"},
      {"truncated at the end", "a\xE2\x82", "a" + fffd + fffd},
      {"lead byte before ASCII", "\xC3z", fffd + "z"},
      {"overlong slash", "\xC0\xAF", fffd + fffd},
      {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
      {"past U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"byte 0xFF", "\xFF", fffd},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    const std::string valid = qumo::webapi::ToValidUtf8(c.text);
    EXPECT_EQ(valid, c.valid) << c.label;
    EXPECT_TRUE(qumo::webapi::IsValidUtf8(valid)) << c.label;
    // The input counts as valid exactly when the conversion has nothing to change.
    EXPECT_EQ(qumo::webapi::IsValidUtf8(c.text), c.text == c.valid) << c.label;
  }
}

}  // namespace
