// NUBCUnicodeUTF8StrUpper: upper-casing of valid UTF-8, refusal of invalid
// sequences and of results that do not fit.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "nubc.h"
#include "qumo_appliance.h"

namespace {

// Runs NUBCUnicodeUTF8StrUpper over tables of texts and checks its two outcomes: the byte length
// of the upper-cased text without its terminator, or -1 with a reason in NUBCErrGet. Upper
// allocates the output and hands back the text, while the tests of bad text and missing buffers
// call the function directly. The last test encodes code points itself and sweeps the whole range
// to check the growth bound that callers size their buffers by.
struct UpperCase {
  const char* name;
  std::string input;
  std::string upper;
};

// Upper-cases |input| into a buffer of |size| bytes.
int Upper(const std::string& input, size_t size, std::string* out) {
  // The filler is not NUL, so where there is room to spare a result lacking its own terminator
  // would run on into the 0x7f bytes and fail the comparison.
  std::string buffer(size, '\x7f');
  const int result = NUBCUnicodeUTF8StrUpper(input.c_str(), &buffer[0], size);
  // A refused call leaves |out| as it was, so what the buffer holds after a failure is not judged.
  if (result >= 0) *out = buffer.c_str();
  return result;
}

TEST(Utf8UpperTest, UpperCasesEveryCodePoint) {
  const UpperCase cases[] = {
      {"empty", "", ""},
      {"ASCII letters", "abc xyz ABC", "ABC XYZ ABC"},
      {"ASCII digits and marks", "a1-_.~!{}", "A1-_.~!{}"},
      {"accented Latin", "caf\xc3\xa9 \xc3\xa0", "CAF\xc3\x89 \xc3\x80"},
      {"sharp s has no single upper form",
       "stra\xc3\x9f"
       "e",
       "STRA\xc3\x9f"
       "E"},
      {"Greek", "\xcf\x83\xce\xb1", "\xce\xa3\xce\x91"},
      {"dotless i shrinks to ASCII", "\xc4\xb1", "I"},
      {"U+0250 grows from two bytes to three", "\xc9\x90", "\xe2\xb1\xaf"},
      {"fullwidth letter", "\xef\xbd\x81", "\xef\xbc\xa1"},
      {"four-byte Deseret", "\xf0\x90\x90\xa8", "\xf0\x90\x90\x80"},
      {"CJK unchanged", "\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5\xe6\x9c\xac"},
      {"largest code point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
  };
  for (const UpperCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    const size_t size = c.input.size() * NUBC_UTF8_UPPER_MAX_GROWTH + 1;
    EXPECT_EQ(Upper(c.input, size, &out), static_cast<int>(c.upper.size()));
    EXPECT_EQ(out, c.upper);
  }
}

TEST(Utf8UpperTest, RefusesInvalidUtf8) {
  struct Case {
    const char* name;
    const char* input;
  };
  // Which sequences are well-formed is the decoder's (utf8_test.cpp); here,
  // that a bad one anywhere, a cut one at the terminator included, fails
  // the whole text.
  const Case cases[] = {
      {"stray continuation byte", "a\x80z"},
      {"surrogate", "\xed\xa0\x80"},
      {"cut at the terminator", "ab\xc3"},
      {"lead followed by ASCII",
       "\xc3"
       "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char out[64];
    EXPECT_EQ(NUBCUnicodeUTF8StrUpper(c.input, out, sizeof(out)), -1);
    EXPECT_EQ(NUBCErrGet(), QUMO_ERR_BAD_TEXT);
  }
}

TEST(Utf8UpperTest, RefusesResultsThatDoNotFit) {
  struct Case {
    const char* name;
    std::string input;
    size_t size;
    int result;
  };
  // The size includes the terminator: "abc" needs 4. Two U+0250 are 4 bytes that grow to 6, so 7
  // is just enough, while 5, the source size plus one, is refused.
  const Case cases[] = {
      {"ASCII with exact room", "abc", 4, 3},
      {"ASCII one byte short", "abc", 3, -1},
      {"empty needs the terminator only", "", 1, 0},
      {"growth fits the source size plus one", "\xc9\x90\xc9\x90", 7, 6},
      {"growth beyond the source size plus one", "\xc9\x90\xc9\x90", 5, -1},
      {"multi-byte one byte short", "\xc3\xa9", 2, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    EXPECT_EQ(Upper(c.input, c.size, &out), c.result);
    if (c.result < 0) {
      EXPECT_EQ(NUBCErrGet(), QUMO_ERR_NO_ROOM);
    }
  }
}

TEST(Utf8UpperTest, RefusesMissingBuffers) {
  char out[8];
  EXPECT_EQ(NUBCUnicodeUTF8StrUpper(nullptr, out, sizeof(out)), -1);
  EXPECT_EQ(NUBCErrGet(), QUMO_ERR_BAD_ARGUMENT);
  EXPECT_EQ(NUBCUnicodeUTF8StrUpper("a", nullptr, 8), -1);
  EXPECT_EQ(NUBCUnicodeUTF8StrUpper("a", out, 0), -1);
}

// The documented growth bound holds for every code point: no upper form
// takes more than NUBC_UTF8_UPPER_MAX_GROWTH times the bytes of its source.
TEST(Utf8UpperTest, NoCodePointGrowsBeyondTheBound) {
  for (char32_t cp = 1; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string source;
    if (cp < 0x80) {
      source = std::string(1, static_cast<char>(cp));
    } else if (cp < 0x800) {
      source = {static_cast<char>(0xC0 | (cp >> 6)),
                static_cast<char>(0x80 | (cp & 0x3F))};
    } else if (cp < 0x10000) {
      source = {static_cast<char>(0xE0 | (cp >> 12)),
                static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                static_cast<char>(0x80 | (cp & 0x3F))};
    } else {
      source = {static_cast<char>(0xF0 | (cp >> 18)),
                static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                static_cast<char>(0x80 | (cp & 0x3F))};
    }
    char out[16];
    const int length =
        NUBCUnicodeUTF8StrUpper(source.c_str(), out, sizeof(out));
    ASSERT_GT(length, 0) << "U+" << std::hex << static_cast<unsigned>(cp);
    ASSERT_LE(static_cast<size_t>(length),
              source.size() * NUBC_UTF8_UPPER_MAX_GROWTH)
        << "U+" << std::hex << static_cast<unsigned>(cp);
  }
}

// Callers may upper-case a text one code point at a time: each code point is
// mapped on its own, whatever stands around it, and ASCII letters become
// their capitals.
TEST(Utf8UpperTest, ATextIsUpperCasedAsItsCodePointsAre) {
  const std::string texts[] = {
      "replication job finished",
      "Gr\xc3\xb6\xc3\x9f"
      "e r\xc3\xa9plica \xe5\x90\x8c\xe6\xad\xa5",
      "\xd0\xbe\xd1\x88\xd0\xb8\xd0\xb1\xd0\xba\xd0\xb0 \xc4\xb1 \xc5\xbf",
      "\xcf\x83\xce\xb1\xcf\x82 \xc9\x90 \xf0\x9f\x98\x80 end",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    std::string whole;
    ASSERT_GE(Upper(text, text.size() * NUBC_UTF8_UPPER_MAX_GROWTH + 1, &whole),
              0);
    std::string pieces;
    for (size_t i = 0; i < text.size();) {
      size_t length = 1;
      while (i + length < text.size() &&
             (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80) {
        ++length;
      }
      std::string upper;
      ASSERT_GE(Upper(text.substr(i, length), 16, &upper), 0);
      pieces += upper;
      i += length;
    }
    EXPECT_EQ(pieces, whole);
  }
  for (int c = 0; c < 0x80; ++c) {
    if (c == 0) continue;
    std::string upper;
    ASSERT_GE(Upper(std::string(1, static_cast<char>(c)), 2, &upper), 0);
    const char expected =
        c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : static_cast<char>(c);
    EXPECT_EQ(upper, std::string(1, expected)) << "byte " << c;
  }
}

// The module upper-cases on several threads at once: each call answers as
// it would alone, and a failure sets only its own thread's error state.
TEST(Utf8UpperTest, ThreadsUpperCaseAtOnceEachWithItsOwnErrorState) {
  const std::string valid = "r\xc3\xa9plica \xe5\x90\x8c\xe6\xad\xa5 job";
  const std::string upper = "R\xc3\x89PLICA \xe5\x90\x8c\xe6\xad\xa5 JOB";
  const std::string invalid = "caf\xc3";
  constexpr int kThreads = 8;
  constexpr int kCalls = 2000;
  std::vector<int> wrong(kThreads, 0);
  std::vector<int> error(kThreads, -1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const bool fails = t % 2 == 1;
      for (int i = 0; i < kCalls; ++i) {
        std::string out;
        const int result =
            Upper(fails && i % 7 == 0 ? invalid : valid, 64, &out);
        if (fails && i % 7 == 0) {
          if (result != -1) ++wrong[t];
        } else if (result != static_cast<int>(upper.size()) || out != upper) {
          ++wrong[t];
        }
      }
      error[t] = NUBCErrGet();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(wrong[t], 0);
    EXPECT_EQ(error[t], t % 2 == 1 ? QUMO_ERR_BAD_TEXT : 0);
  }
}

}  // namespace
