// The record reader with a log's lines shared among several parts, each on
// a thread of its own: whatever the parts and wherever their bounds fall,
// the records, their order and sort heads, the level counts and the lines
// logged are those of one part.
#include <gtest/gtest.h>
#include <stdio.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "log/log_order.h"
#include "log/log_query.h"
#include "log/log_text.h"
#include "tests/fake_platform/fake_platform.h"
#include "tests/log/test_records.h"
#include "tests/support/syslog_capture.h"

namespace dr {
namespace {

// What a read gave: each record's sort head, fields and level, the counts
// and the lines logged, whole.
struct ReadResult {
  std::vector<std::string> records;
  std::vector<int> counts;
  std::vector<std::string> lines;

  bool operator==(const ReadResult& other) const {
    return records == other.records && counts == other.counts &&
           lines == other.lines;
  }
};

void PrintTo(const ReadResult& result, std::ostream* out) {
  *out << result.records.size() << " records, counts";
  for (int count : result.counts) *out << " " << count;
  *out << ", " << result.lines.size() << " lines logged";
}

ReadResult ReadInParts(const std::string& text, int expected,
                       const LogFilter& filter, size_t parts) {
  qumo::test::ClearSyslogLines();
  LogRecords records;
  LogLevelCounts counts;
  ReadLogLinesInParts(TextOf(text), expected, filter, DateBoundsOf(filter),
                      parts, &counts, &records);
  ReadResult result;
  for (const LogRecordView& record : records) {
    char head[40];
    snprintf(head, sizeof(head), "%016llx%016llx",
             static_cast<unsigned long long>(record.head.words[0]),
             static_cast<unsigned long long>(record.head.words[1]));
    result.records.push_back(std::string(head) + "|" + record.time + "|" +
                             record.user + "|" + record.event + "|" +
                             LogLevelName(record.level));
  }
  result.counts = {counts.info, counts.warn, counts.error};
  for (const qumo::test::SyslogLine& line : qumo::test::TakeSyslogLines()) {
    result.lines.push_back(std::to_string(line.priority) + " " + line.text);
  }
  return result;
}

struct FilterCase {
  const char* name;
  LogFilter filter;
};

std::vector<FilterCase> FilterCases() {
  std::vector<FilterCase> cases;
  const auto add = [&cases](const char* name, auto change) {
    FilterCase c{name, LogFilter()};
    change(&c.filter);
    cases.push_back(std::move(c));
  };
  add("no filter", [](LogFilter*) {});
  add("ASCII keyword, sorted by user", [](LogFilter* f) {
    f->keyword = "JOB";
    f->sort_by = "user";
  });
  add("keyword with a sharp s", [](LogFilter* f) { f->keyword = "größe"; });
  add("Cyrillic keyword in capitals, sorted by event", [](LogFilter* f) {
    f->keyword = "ОШИБКА";
    f->sort_by = "event";
  });
  add("keyword in the user", [](LogFilter* f) { f->keyword = "søren"; });
  add("errors only", [](LogFilter* f) { f->loglevel = "3"; });
  add("information and warnings, ascending", [](LogFilter* f) {
    f->loglevel = "1,2";
    f->sort_dir = "ASC";
  });
  // The fake's log store writes a bound as UTC "YYYY/MM/DD HH:MM:SS".
  add("between two dates", [](LogFilter* f) {
    f->datefrom = 1704240000;  // 2024/01/03 00:00:00
    f->dateto = 1704499200;    // 2024/01/06 00:00:00
  });
  add("keyword, level and dates", [](LogFilter* f) {
    f->keyword = "a";
    f->loglevel = "2";
    f->datefrom = 1704153600;  // 2024/01/02 00:00:00
  });
  return cases;
}

// A log whose lines are short and long, empty and malformed, with non-ASCII
// text, the last one without a line end; |pad| bytes in its first line
// move every later part bound.
std::string CraftedText(size_t pad, bool last_line_ended) {
  std::string text = "1\tf2\t2024/01/01 00:00:00\tf4\tadmin\tstart " +
                     std::string(pad, 'p') + "\n";
  const char* const events[] = {
      "replication job finished",
      "Größe geändert, job retrying",
      "ошибка диска: 同步 完成",
      "réplica\tcopy\tdone",
      "job",
      "ſtatus of the JOB: ok",
  };
  const char* const users[] = {"backup", "Jürgen", "Søren", "张伟", "u"};
  for (int i = 0; i < 60; ++i) {
    char time[32];
    snprintf(time, sizeof(time), "2024/01/%02d %02d:%02d:00", 1 + i % 9, i % 24,
             i % 60);
    if (i % 13 == 5) {
      text += "\n";
    } else if (i % 17 == 7) {
      text += "3\tf2\t" + std::string(time) + "\tf4\n";
    } else if (i % 19 == 11) {
      text += "garbage without tabs\n";
    } else {
      text += std::to_string(1 + i % 3) + "\tf2\t" + time + "\tf4\t" +
              users[i % 5] + "\t" + events[i % 6] + " " + std::to_string(i) +
              "\n";
    }
  }
  text += "2\tf2\t2024/01/04 12:00:00\tf4\tlast\tno line end, größe";
  if (last_line_ended) text += "\n";
  return text;
}

// Where a part's cut falls in |text|, as ReadLogLinesInParts places it
// before moving it to a line start.
std::string BoundKind(const std::string& text, size_t at) {
  if (at == 0 || at >= text.size()) return "at an end";
  if (text[at - 1] == '\n') return "just after a line end";
  if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) {
    return "inside a multi-byte sequence";
  }
  return "inside a line";
}

class LogPartsTest : public ::testing::Test {
 protected:
  LogPartsTest() { qumo::test::ClearSyslogLines(); }
  qumo::test::FakePlatform fake_;
};

TEST_F(LogPartsTest, AnyPartsReadTheCraftedLogAsOnePartDoes) {
  std::set<std::string> kinds;
  for (const bool ended : {true, false}) {
    for (size_t pad = 0; pad < 24; ++pad) {
      const std::string text = CraftedText(pad, ended);
      for (const FilterCase& c : FilterCases()) {
        SCOPED_TRACE(std::string(c.name) + ", pad " + std::to_string(pad) +
                     (ended ? ", last line ended" : ", last line open"));
        const int expected = c.filter.keyword.empty() ? 63 : 0;
        const ReadResult one = ReadInParts(text, expected, c.filter, 1);
        ASSERT_FALSE(one.records.empty());
        for (size_t parts = 2; parts <= 8; ++parts) {
          SCOPED_TRACE(parts);
          EXPECT_EQ(ReadInParts(text, expected, c.filter, parts), one);
          for (size_t i = 1; i < parts; ++i) {
            kinds.insert(BoundKind(text, text.size() * i / parts));
          }
        }
      }
    }
  }
  EXPECT_EQ(kinds, std::set<std::string>({"just after a line end",
                                          "inside a multi-byte sequence",
                                          "inside a line"}));
}

// The malformed lines are logged in log order, each once, whatever part
// read them.
TEST_F(LogPartsTest, MalformedLinesAreLoggedInLogOrder) {
  const std::string text =
      "first\n1\tf2\t2024/01/01 00:00:00\tf4\tu\te\n\nsecond\tx\n"
      "1\tf2\t2024/01/01 00:00:01\tf4\tu\te\nthird";
  for (size_t parts = 1; parts <= 8; ++parts) {
    SCOPED_TRACE(parts);
    const ReadResult result = ReadInParts(text, 0, LogFilter(), parts);
    EXPECT_EQ(result.records.size(), 2u);
    ASSERT_EQ(result.lines.size(), 4u);
    const char* const shown[] = {"first", "", "second", "third"};
    for (size_t i = 0; i < 4; ++i) {
      const std::string& line = result.lines[i];
      EXPECT_EQ(line.substr(line.find(" Wrong log: ") + 12), shown[i]);
    }
  }
}

// Logs large enough for mapped memory, where each part's records are moved
// down a chunk at a time and the memory they leave goes back: with lines so
// short that the moves must run one after another, and so long that they
// run at once.
TEST_F(LogPartsTest, LargeLogsReadInPartsAsInOne) {
  for (const size_t event : {size_t{2}, size_t{200}}) {
    std::string text;
    int lines = 0;
    while (text.size() < (size_t{12} << 20)) {
      char line[64];
      snprintf(line, sizeof(line),
               "%d\tf\t2024/01/%02d %02d:%02d:%02d\tf\tu%d\t", 1 + lines % 3,
               1 + lines % 9, lines % 24, lines % 60, lines / 60 % 60,
               lines % 7);
      text += line;
      text += std::string(event, static_cast<char>('a' + lines % 26));
      text += lines % 1000 == 999 ? "\tjob\n" : "\n";
      ++lines;
    }
    for (const FilterCase& c : FilterCases()) {
      SCOPED_TRACE(std::string(c.name) + ", events of " +
                   std::to_string(event));
      const ReadResult one = ReadInParts(text, lines, c.filter, 1);
      for (const size_t parts : {size_t{3}, size_t{8}}) {
        SCOPED_TRACE(parts);
        EXPECT_EQ(ReadInParts(text, lines, c.filter, parts), one);
      }
    }
  }
}

// A file large enough to be read in parts comes whole, each part's range
// where it belongs, whatever its size.
TEST_F(LogPartsTest, ALargeFileIsReadWholeInParts) {
  for (const size_t size :
       {(size_t{12} << 20) + 7, (size_t{33} << 20) - 1, size_t{40} << 20}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
      bytes[i] = static_cast<char>('a' + (i * 7 + i / 4099) % 26);
    }
    const std::string path = fake_.ScratchDirectory() + "/large-dump";
    std::FILE* file = fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(fwrite(bytes.data(), 1, size, file), size);
    ASSERT_EQ(fclose(file), 0);
    LogText text;
    ASSERT_EQ(ReadLogText(path.c_str(), &text), 0);
    ASSERT_EQ(text.length(), size);
    EXPECT_TRUE(std::string(text.data(), size) == bytes);
    EXPECT_EQ(text.data()[size], '\0');
    remove(path.c_str());
  }
}

}  // namespace
}  // namespace dr
