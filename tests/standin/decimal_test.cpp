// Whole decimal numbers as the stand-in reads and writes them.
#include "decimal.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

using qumo::common::Sign;

TEST(DecimalTest, ParsesTheWholeTextOrNothing) {
  struct Case {
    const char* name;
    const char* text;
    Sign sign;
    bool parsed;
    long long value;
  };
  const Case cases[] = {
      {"digits", "42", Sign::kMinus, true, 42},
      {"minus", "-42", Sign::kMinus, true, -42},
      {"leading zeros", "00000000008", Sign::kMinus, true, 8},
      {"largest", "9223372036854775807", Sign::kMinus, true, LLONG_MAX},
      {"smallest", "-9223372036854775808", Sign::kMinus, true, LLONG_MIN},
      {"one past the largest", "9223372036854775808", Sign::kMinus, false, 0},
      {"plus where only minus is taken", "+42", Sign::kMinus, false, 0},
      {"plus where both are taken", "+42", Sign::kPlusOrMinus, true, 42},
      {"plus and minus", "+-42", Sign::kPlusOrMinus, false, 0},
      {"minus where none is taken", "-42", Sign::kNone, false, 0},
      {"a sign alone", "-", Sign::kMinus, false, 0},
      {"empty", "", Sign::kPlusOrMinus, false, 0},
      {"space before", " 42", Sign::kPlusOrMinus, false, 0},
      {"space after", "42 ", Sign::kPlusOrMinus, false, 0},
      {"trailing letters", "42abc", Sign::kMinus, false, 0},
      {"hexadecimal", "0x10", Sign::kMinus, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    long long value = -7;
    EXPECT_EQ(qumo::common::ParseDecimal(c.text, &value, c.sign), c.parsed);
    EXPECT_EQ(value, c.parsed ? c.value : -7) << "left unchanged on failure";
  }
}

TEST(DecimalTest, RangeIsThatOfTheTargetType) {
  int value = 0;
  EXPECT_TRUE(qumo::common::ParseDecimal("2147483647", &value));
  EXPECT_EQ(value, INT_MAX);
  EXPECT_FALSE(qumo::common::ParseDecimal("2147483648", &value));
  unsigned long long length = 0;
  EXPECT_FALSE(qumo::common::ParseDecimal("-1", &length));
}

TEST(DecimalTest, FormatsEveryWidth) {
  const long long values[] = {0,   7,    -7,        10,        99,
                              100, -100, 123456789, LLONG_MAX, LLONG_MIN};
  for (long long value : values) {
    char out[qumo::common::kDecimalRoom];
    const size_t length = qumo::common::FormatDecimal(value, out);
    EXPECT_EQ(std::string(out, length), std::to_string(value));
  }
}

}  // namespace
