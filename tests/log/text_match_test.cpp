#include "log/text_match.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/fake_platform/fake_platform.h"

namespace {

struct MatchCase {
  const char* name;
  std::string text;
  std::string part;
  bool matches;
};

// Each row is checked twice on one part, so that the second answer comes
// from the code points already met, and on a copy of the part, which the
// threads of a log read in parts search with: made without a call to the
// base library, it answers as the part does.
TEST(TextMatchTest, APartMatchesAsTheWholeTextsUpperCaseFormsDo) {
  qumo::test::FakePlatform fake;
  const MatchCase cases[] = {
      {"ASCII in small letters", "replication finished", "FINISHED", true},
      {"ASCII part in small letters", "REPLICATION", "cation", true},
      {"ASCII found nowhere", "replication finished", "failed", false},
      {"ASCII punctuation kept", "(code 42) done", "(CODE 42)", true},
      {"brackets are not letters", "[x]", "{X}", false},
      {"at and backtick are not letters", "@`", "`@", false},
      {"a letter across an eight-byte block", "0123456gabcdefgh", "GABC", true},
      {"non-ASCII after a block", "abcdefghgröße", "GHGRÖSSE", false},
      {"non-ASCII in small letters", "abcdefghgröße", "HGRÖßE", true},
      {"Cyrillic", "ошибка диска", "ОШИБКА", true},
      {"CJK has no case", "同步 完成", "完成", true},
      {"long s is S", "ſtatus", "STATUS", true},
      {"dotless i is I", "fıle", "FILE", true},
      {"a part longer than the text", "ab", "ABC", false},
      {"the text ends inside a sequence", "ab\xC3", "AB", false},
      {"a stray continuation byte", "ab\x80 cd", "AB", false},
      {"an overlong form", "ab\xC0\xAF", "AB", false},
      {"a surrogate", "ab\xED\xA0\x80", "AB", false},
      {"a lead byte without its continuation", "\xE4\xB8 ab", "AB", false},
      {"empty text", "", "A", false},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    dr::UpperCasePart part(c.part.c_str());
    EXPECT_EQ(part.Matches(c.text.c_str()), c.matches);
    EXPECT_EQ(part.Matches(c.text.c_str()), c.matches);
    const size_t calls = fake.calls().size();
    dr::UpperCasePart copy(part);
    EXPECT_EQ(fake.calls().size(), calls);
    EXPECT_EQ(copy.Matches(c.text.c_str()), c.matches);
    dr::UpperCasePart fresh(c.part.c_str());
    dr::UpperCasePart copy_of_fresh(fresh);
    EXPECT_EQ(copy_of_fresh.Matches(c.text.c_str()), c.matches);
    EXPECT_EQ(dr::ContainsIgnoreCase(c.text.c_str(), c.part.c_str()),
              c.matches);
  }
}

// More code points than the part keeps room for: those that share a place
// are asked for again, never mistaken for one another.
TEST(TextMatchTest, ManyCodePointsAreNeverMistakenForEachOther) {
  qumo::test::FakePlatform fake;
  dr::UpperCasePart part("\xC3\x84");  // Ä
  for (char32_t code_point = 0x100; code_point < 0x3000; ++code_point) {
    if (code_point >= 0xD800 && code_point < 0xE000) continue;
    std::string text;
    if (code_point < 0x800) {
      text += static_cast<char>(0xC0 | (code_point >> 6));
    } else {
      text += static_cast<char>(0xE0 | (code_point >> 12));
      text += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    }
    text += static_cast<char>(0x80 | (code_point & 0x3F));
    ASSERT_EQ(part.Matches(text.c_str()),
              dr::ContainsIgnoreCase(text.c_str(), "\xC3\x84"))
        << "U+" << std::hex << static_cast<unsigned>(code_point);
  }
  EXPECT_TRUE(part.Matches("x\xC3\xA4y"));   // ä
  EXPECT_FALSE(part.Matches("x\xC3\xA5y"));  // å
}

TEST(TextMatchTest, AnEmptyPartMatchesNothing) {
  qumo::test::FakePlatform fake;
  dr::UpperCasePart part("");
  EXPECT_FALSE(part.Matches("anything"));
}

}  // namespace
