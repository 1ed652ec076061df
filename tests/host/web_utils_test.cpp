/*
 * Checks the two WebUtils encoders, one for URLs and one for HTML, by comparing whole results for
 * short inputs.
 */
#include <gtest/gtest.h>

#include "webapi_host.h"

namespace {

using QUMO::WebUtils;

// Works byte by byte: unreserved characters stay, others become % and two upper-case hex digits,
// so the two bytes of \xC3\xA9 give %C3%A9. A slash is encoded too, so the result suits a single
// component, not a whole path. Null gives an empty string.
TEST(WebUtilsTest, EncodeURL) {
  struct Case {
    const char* label;
    const char* text;
    const char* encoded;
  };
  const Case cases[] = {
      {"null", nullptr, ""},
      {"empty", "", ""},
      {"unreserved kept", "AZaz09-_.~", "AZaz09-_.~"},
      {"space", "a b", "a%20b"},
      {"slash", "dir/file", "dir%2Ffile"},
      {"query characters", "?=&#+%", "%3F%3D%26%23%2B%25"},
      {"quotes", "\"'", "%22%27"},
      {"CR LF", "\r\n", "%0D%0A"},
      {"two-byte UTF-8", "\xC3\xA9", "%C3%A9"},
      {"high byte, upper-case hex", "\xFF\xAB", "%FF%AB"},
      {"file name", "drlog-2024-01-02.csv", "drlog-2024-01-02.csv"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WebUtils::EncodeURL(c.text), c.encoded) << c.label;
  }
}

// Existing entities are not recognised, so encoding twice changes the text again. Only LF becomes
// <br>, unless keep_newlines is set; a CR before it stays.
TEST(WebUtilsTest, EncodeHtml) {
  struct Case {
    const char* label;
    std::string text;
    bool keep_newlines;
    std::string encoded;
  };
  const Case cases[] = {
      {"empty", "", false, ""},
      {"ampersand", "a&b", false, "a&amp;b"},
      {"markup", "<b>x</b>", false, "&lt;b&gt;x&lt;/b&gt;"},
      {"quotes", "\"'", false, "&quot;&#39;"},
      {"entity is escaped again", "&amp;", false, "&amp;amp;"},
      {"line feed as break", "x\ny", false, "x<br>y"},
      {"line feed kept", "x\ny", true, "x\ny"},
      {"CR stays, LF breaks", "x\r\ny", false, "x\r<br>y"},
      {"other bytes unchanged", "a/b \xC3\xA9\t;", false, "a/b \xC3\xA9\t;"},
      {"NUL byte unchanged", std::string("a\0b", 3), false,
       std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WebUtils::EncodeHtml(c.text, c.keep_newlines), c.encoded)
        << c.label;
  }
}

}  // namespace
