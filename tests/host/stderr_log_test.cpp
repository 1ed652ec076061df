/*
 * Checks that control characters become # and three octal digits, so a line feed (10) gives #012,
 * while UTF-8 bytes and a literal # pass unchanged.
 */
#include "stderr_log.h"

#include <gtest/gtest.h>

namespace {

TEST(StderrLogTest, EscapeControlCharacters) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"plain text, caf\xC3\xA9 #1", "plain text, caf\xC3\xA9 #1"},
      {"a\nb", "a#012b"},
      {"\r\n\t", "#015#012#011"},
      {std::string("x\0y", 3), "x#000y"},
      {"\x1B[2J\x7F", "#033[2J#177"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qumo::webapi::EscapeControlCharacters(c.text), c.escaped)
        << c.escaped;
  }
}

}  // namespace
