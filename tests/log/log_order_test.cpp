// The export's order of a log sorted in parts: whatever the number of parts,
// the key and the direction, the order is the one a single sort gives, ties
// going by place in the log.
#include "log/log_order.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "log/log_query.h"
#include "log/log_text.h"
#include "tests/log/test_records.h"

namespace dr {
namespace {

// Lines whose members repeat, so that every key ties often: five times of
// which three share their first 16 bytes, users of which two differ only
// past 16 bytes, events likewise and one empty, and level codes that
// read as each level and as information.
std::string TiedLogText(int lines) {
  static const char* const kTimes[] = {
      "2024/01/01 10:00:00", "2024/01/01 10:00:01", "2024/01/01 10:00:10",
      "2023/12/31 23:59:59", "2024/06/01 00:00:00"};
  static const char* const kUsers[] = {"b",
                                       "a",
                                       "ab",
                                       "a user name past sixteen bytes 1",
                                       "a user name past sixteen bytes 2",
                                       "\xc3\xa9t\xc3\xa9"};
  static const char* const kEvents[] = {
      "", "z", "an event that goes on past its head, x",
      "an event that goes on past its head, y", "an event that goes on"};
  static const char* const kLevels[] = {"1", "2", "3", "0", "12"};
  std::string text;
  char line[256];
  for (int i = 0; i < lines; ++i) {
    snprintf(line, sizeof(line), "%s\tf2\t%s\tf4\t%s\t%s\n", kLevels[i % 5],
             kTimes[i / 3 % 5], kUsers[i / 7 % 6], kEvents[i % 11 % 5]);
    text += line;
  }
  return text;
}

LogRecords ReadTied(const std::string& text, const LogFilter& filter) {
  LogLevelCounts counts;
  LogRecords records;
  ReadLogLines(TextOf(text), 0, filter, DateBoundsOf(filter), &counts,
               &records);
  return records;
}

// Each record in order as its place in the log's text.
std::vector<size_t> PlacesInOrder(LogRecords* records) {
  std::vector<size_t> places;
  for (size_t i = 0; i < records->size(); ++i) {
    places.push_back(
        static_cast<size_t>(records->InOrder(i).time - records->text()));
  }
  return places;
}

TEST(SortLogRecordsTest, InPartsTheOrderIsTheOnePartOrder) {
  const std::string text = TiedLogText(3001);
  for (const char* key :
       {"time", "user", "event", "level", "log_type", "no_such_member"}) {
    for (const char* direction : {"ASC", "DESC"}) {
      LogFilter filter;
      filter.sort_by = key;
      filter.sort_dir = direction;
      const LogCompare compare(filter.sort_by, filter.sort_dir);
      LogRecords whole = ReadTied(text, filter);
      SortLogRecords(&whole, compare, 1);
      const std::vector<size_t> expected = PlacesInOrder(&whole);
      ASSERT_EQ(expected.size(), 3001u);
      for (size_t parts = 2; parts <= 8; ++parts) {
        SCOPED_TRACE(std::string(key) + " " + direction + " in " +
                     std::to_string(parts) + " parts");
        LogRecords records = ReadTied(text, filter);
        SortLogRecords(&records, compare, parts);
        EXPECT_EQ(PlacesInOrder(&records), expected);
      }
    }
  }
}

// Equal keys go by place: in the log's order ascending, against it
// descending, across the parts' bounds as within them.
TEST(SortLogRecordsTest, TiesGoByPlaceInTheLogAcrossParts) {
  const std::string text = TiedLogText(100);
  for (const char* direction : {"ASC", "DESC"}) {
    SCOPED_TRACE(direction);
    LogFilter filter;
    filter.sort_by = "log_type";
    filter.sort_dir = direction;
    LogRecords records = ReadTied(text, filter);
    SortLogRecords(&records, LogCompare(filter.sort_by, filter.sort_dir), 7);
    std::vector<size_t> places = PlacesInOrder(&records);
    if (std::string(direction) == "DESC") {
      std::reverse(places.begin(), places.end());
    }
    EXPECT_TRUE(std::is_sorted(places.begin(), places.end()));
    EXPECT_EQ(places.size(), 100u);
  }
}

// Fewer records than parts, and none.
TEST(SortLogRecordsTest, FewerRecordsThanPartsAreOrderedAllTheSame) {
  LogFilter filter;
  filter.sort_by = "user";
  filter.sort_dir = "DESC";
  const LogCompare compare(filter.sort_by, filter.sort_dir);
  for (const int lines : {0, 1, 2, 5, 9}) {
    SCOPED_TRACE(lines);
    const std::string text = TiedLogText(lines);
    LogRecords whole = ReadTied(text, filter);
    SortLogRecords(&whole, compare, 1);
    LogRecords records = ReadTied(text, filter);
    SortLogRecords(&records, compare, 8);
    EXPECT_EQ(PlacesInOrder(&records), PlacesInOrder(&whole));
  }
}

// Lines in the log store's order, by time with ties in the order they came:
// the default order is theirs reversed and the ascending one theirs. With
// |swapped| two neighbours at that place trade places.
std::string TimeOrderedText(int lines, int swapped) {
  std::vector<std::string> text_lines;
  char line[128];
  for (int i = 0; i < lines; ++i) {
    snprintf(line, sizeof(line),
             "1\tf2\t2024/01/01 10:%02d:%02d\tf4\tuser%d\tevent %d\n",
             i / 4 / 60 % 60, i / 4 % 60, i % 3, i);
    text_lines.push_back(line);
  }
  if (swapped >= 0) std::swap(text_lines[swapped], text_lines[swapped + 1]);
  std::string text;
  for (const std::string& each : text_lines) text += each;
  return text;
}

// The places of the records in the order of a plain sort of their views.
std::vector<size_t> SortedPlaces(LogRecords* records,
                                 const LogCompare& compare) {
  std::vector<LogRecordView> views(records->begin(), records->end());
  std::sort(views.begin(), views.end(), compare);
  std::vector<size_t> places;
  for (const LogRecordView& view : views) {
    places.push_back(static_cast<size_t>(view.time - records->text()));
  }
  return places;
}

// A log in order or in reverse order is only turned round; one record out
// of place, within a part or at a part's bound, sorts it in full.
TEST(SortLogRecordsTest, ALogInOrderOrReversedKeepsTheOrder) {
  for (const int swapped : {-1, 0, 499, 500, 998}) {
    const std::string text = TimeOrderedText(1000, swapped);
    for (const char* direction : {"ASC", "DESC"}) {
      LogFilter filter;
      filter.sort_by = "time";
      filter.sort_dir = direction;
      const LogCompare compare(filter.sort_by, filter.sort_dir);
      for (const size_t parts : {size_t{1}, size_t{2}, size_t{3}, size_t{8}}) {
        SCOPED_TRACE(std::string(direction) + " with " +
                     std::to_string(swapped) + " swapped, in " +
                     std::to_string(parts) + " parts");
        LogRecords records = ReadTied(text, filter);
        ASSERT_EQ(records.size(), 1000u);
        const std::vector<size_t> expected = SortedPlaces(&records, compare);
        SortLogRecords(&records, compare, parts);
        EXPECT_EQ(PlacesInOrder(&records), expected);
      }
    }
  }
}

}  // namespace
}  // namespace dr
