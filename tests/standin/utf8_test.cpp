// The stand-in's one UTF-8 decoder, which the host's checks and the base
// library's upper-casing share.
#include "utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8Test, DecodesWellFormedSequencesAndNothingElse) {
  struct Case {
    const char* name;
    std::string bytes;
    size_t length;  // 0: not well-formed
    char32_t code_point;
  };
  const Case cases[] = {
      {"ASCII", "a", 1, U'a'},
      {"NUL is a character", std::string(1, '\0'), 1, 0},
      {"two bytes", "\xc3\xa9", 2, 0xE9},
      {"three bytes", "\xe2\x82\xac", 3, 0x20AC},
      {"four bytes", "\xf0\x9f\x98\x80", 4, 0x1F600},
      {"largest code point", "\xf4\x8f\xbf\xbf", 4, 0x10FFFF},
      {"only the first sequence", "\xc3\xa9z", 2, 0xE9},
      {"stray continuation byte", "\x80z", 0, 0},
      {"overlong two-byte NUL", "\xc0\x80", 0, 0},
      {"overlong two-byte slash", "\xc1\xaf", 0, 0},
      {"overlong three-byte", "\xe0\x80\xaf", 0, 0},
      {"overlong four-byte", "\xf0\x80\x80\xaf", 0, 0},
      {"surrogate high", "\xed\xa0\x80", 0, 0},
      {"surrogate low", "\xed\xbf\xbf", 0, 0},
      {"above U+10FFFF", "\xf4\x90\x80\x80", 0, 0},
      {"lead byte F5", "\xf5\x80\x80\x80", 0, 0},
      {"lead byte FF", "\xff", 0, 0},
      {"cut two-byte", "\xc3", 0, 0},
      {"cut three-byte", "\xe2\xb1", 0, 0},
      {"cut four-byte", "\xf0\x90\x90", 0, 0},
      {"cut by a NUL", std::string("\xe2\x82\0", 3), 0, 0},
      {"lead followed by ASCII",
       "\xc3"
       "A",
       0, 0},
      {"empty", "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto* bytes = reinterpret_cast<const unsigned char*>(c.bytes.data());
    char32_t code_point = 0xFFFFFFFF;
    EXPECT_EQ(
        qumo::common::DecodeUtf8(bytes, bytes + c.bytes.size(), &code_point),
        c.length);
    if (c.length != 0) {
      EXPECT_EQ(code_point, c.code_point);
    }
  }
}

TEST(Utf8Test, NeverReadsPastTheEnd) {
  // The end cuts a sequence whose bytes would be well-formed beyond it.
  const unsigned char bytes[] = {0xe2, 0x82, 0xac};
  char32_t code_point = 0;
  for (size_t size = 0; size < sizeof(bytes); ++size) {
    SCOPED_TRACE(size);
    EXPECT_EQ(qumo::common::DecodeUtf8(bytes, bytes + size, &code_point), 0u);
  }
  EXPECT_EQ(qumo::common::DecodeUtf8(bytes, bytes + 3, &code_point), 3u);
}

}  // namespace
