// Reading a text stream line by line, as the stand-in's imports do.
#include "text_lines.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace {

using qumo::common::ForEachLine;
using qumo::common::LinesRead;

struct Line {
  std::string text;  // as handed over, NUL bytes included
  size_t number;
  // Needed for EXPECT_EQ on vectors of lines. The number is compared too, so a line counted
  // wrongly fails even when its text is right.
  bool operator==(const Line& other) const {
    return text == other.text && number == other.number;
  }
};

// GoogleTest finds this through the type's namespace and prints failing lines with it.
std::ostream& operator<<(std::ostream& out, const Line& line) {
  return out << line.number << ":[" << line.text << "]";
}

// The lines of |bytes|, taking |wanted| at most.
std::vector<Line> LinesOf(const std::string& bytes, LinesRead* read,
                          size_t wanted = 100) {
  // fmemopen may refuse a length of zero, so empty input is read from /dev/null, which is at its
  // end at once. Mode "r" never writes, so casting the const away is harmless.
  FILE* in = bytes.empty()
                 ? fopen("/dev/null", "r")
                 : fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "r");
  std::vector<Line> lines;
  *read = ForEachLine(in, [&](char* line, size_t length, size_t number) {
    // The line must be NUL-terminated at its length, while the length, not the first NUL, says
    // where it ends.
    EXPECT_EQ(line[length], '\0');
    lines.push_back({std::string(line, length), number});
    // False stops the reading. With 2 wanted, the second line makes 2 < 2 false, so that line is
    // still in the result.
    return lines.size() < wanted;
  });
  fclose(in);
  return lines;
}

TEST(TextLinesTest, EachLineWithoutItsEnd) {
  const struct {
    const char* name;
    // The NUL row gives its length of 4, since a plain literal would end at the NUL. A CR is
    // dropped just before an LF and kept elsewhere.
    std::string bytes;
    std::vector<Line> lines;
  } cases[] = {
      {"LF ends", "a\nb\n", {{"a", 1}, {"b", 2}}},
      {"CR LF ends", "a\r\nb\r\n", {{"a", 1}, {"b", 2}}},
      {"the last without an end", "a\nb", {{"a", 1}, {"b", 2}}},
      {"empty lines", "\n\r\n", {{"", 1}, {"", 2}}},
      {"a CR inside", "a\rb\n", {{"a\rb", 1}}},
      {"a NUL inside", std::string("a\0b\n", 4), {{std::string("a\0b", 3), 1}}},
      {"a tab kept", "1\t2\tu\te\t\n", {{"1\t2\tu\te\t", 1}}},
      {"nothing", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinesRead read;
    EXPECT_EQ(LinesOf(c.bytes, &read), c.lines);
    // Input that ends without a final newline, or is empty, still counts as read to the end.
    EXPECT_EQ(read, LinesRead::kAll);
  }
}

TEST(TextLinesTest, StopsWhenTheLineIsRefused) {
  LinesRead read;
  EXPECT_EQ(LinesOf("a\nb\nc\n", &read, 2),
            (std::vector<Line>{{"a", 1}, {"b", 2}}));
  EXPECT_EQ(read, LinesRead::kStopped);
}

TEST(TextLinesTest, AStreamThatCannotBeReadFails) {
  // Reading a stream opened for writing is an error, which has to be told apart from the end of
  // the input that /dev/null gives when opened for reading.
  FILE* out = fopen("/dev/null", "w");
  ASSERT_NE(out, nullptr);
  int lines = 0;
  EXPECT_EQ(ForEachLine(out,
                        [&](char*, size_t, size_t) {
                          ++lines;
                          return true;
                        }),
            LinesRead::kFailed);
  EXPECT_EQ(lines, 0);
  fclose(out);
}

}  // namespace
