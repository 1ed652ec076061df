// The page of a "list" answer, built in the order of the log's text while
// the text behind the build goes back: on a log large enough that its text
// and record views are mapped and given back in pieces, every page is the
// slice of the export's order, whatever the key, the direction and the ties.
#include "log/log_page.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "log/log_order.h"
#include "log/log_query.h"
#include "log/log_text.h"
#include "tests/log/test_records.h"

namespace dr {
namespace {

constexpr int kLines = 60000;

// Lines whose members repeat, so that every key has many ties: 997 times,
// 7 users, 41 events of 40 to 80 bytes, the three levels and a few codes
// that read as information.
std::string LargeLogText() {
  std::string text;
  char line[256];
  for (int i = 0; i < kLines; ++i) {
    const int event = i % 41;
    snprintf(line, sizeof(line),
             "%d\tf2\t2024/%02d/%02d %02d:%02d:00\tf4\tuser%d\t%s %d\n", i % 5,
             1 + i % 12, 1 + i % 28, i % 997 / 60, i % 60, i % 7,
             std::string(40 + event, 'a' + event % 26).c_str(), event);
    text += line;
  }
  return text;
}

// The records of the large log, read as the query reads them.
LogRecords ReadLarge(const LogFilter& filter) {
  LogText text = TextOf(LargeLogText());
  // Past two huge pages, so that some of the text goes before the end.
  EXPECT_GT(text.size(), size_t{4} << 20);
  LogLevelCounts counts;
  LogRecords records;
  ReadLogLines(std::move(text), kLines, filter, DateBoundsOf(filter), &counts,
               &records);
  EXPECT_EQ(records.size(), size_t{kLines});
  return records;
}

struct PageCase {
  const char* name;
  const char* sort_by;
  const char* sort_dir;
  int32_t offset;
  int32_t limit;
};

TEST(LogPageTest, EveryPageIsTheSliceOfTheExportsOrder) {
  const std::vector<PageCase> cases = {
      {"every record, newest first", "time", "DESC", 0, -1},
      {"every record from an offset", "time", "ASC", 12345, -1},
      {"a page in the middle", "user", "ASC", 30000, 50},
      {"a page past the total", "event", "DESC", kLines - 20, 50},
      {"the last record", "level", "ASC", kLines - 1, 1},
      {"the first record", "level", "DESC", 0, 1},
      {"every key equal: the log's order", "log_type", "DESC", 100, -1},
      {"a key naming no member", "no_such_member", "ASC", 7, 1000},
      {"offset at the total", "time", "DESC", kLines, -1},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.name);
    LogFilter filter;
    filter.sort_by = c.sort_by;
    filter.sort_dir = c.sort_dir;
    filter.offset = c.offset;
    filter.limit = c.limit;
    const LogCompare compare(filter.sort_by, filter.sort_dir);

    LogRecords all = ReadLarge(filter);
    SortLogRecords(&all, compare);
    const PageSpan span = PageSpanOf(all.size(), c.offset, c.limit);
    // A page that holds something already keeps it first.
    Json::Value expected(Json::arrayValue);
    expected.append("before");
    for (size_t i = span.first; i < span.last; ++i) {
      expected.append(LogRecordJson(all.InOrder(i)));
    }

    LogRecords records = ReadLarge(filter);
    SelectLogPage(&records, compare, span);
    Json::Value page(Json::arrayValue);
    page.append("before");
    BuildLogPage(&records, span, &page);
    EXPECT_TRUE(records.empty());

    ASSERT_EQ(page.size(), expected.size());
    for (Json::ArrayIndex i = 0; i < page.size(); ++i) {
      if (page[i] != expected[i]) {
        ADD_FAILURE() << "place " << i << ": " << page[i].toStyledString()
                      << "instead of " << expected[i].toStyledString();
        break;
      }
    }
  }
}

}  // namespace
}  // namespace dr
