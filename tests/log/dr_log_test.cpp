// The disaster-recovery log as the module reads it from the log store, on
// the fake platform: the record reader, the query, and the list, export and
// clear methods.
#include "log/dr_log.h"

#include <ctype.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <filesystem>
#include <new>
#include <random>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "log/log_order.h"
#include "log/log_query.h"
#include "qumo_log.h"
#include "standin/common/memory_checker.h"
#include "tests/fake_platform/fake_platform.h"
#include "tests/log/log_test_cases.h"
#include "tests/log/test_records.h"
#include "tests/support/child_report.h"
#include "tests/support/module_lines.h"
#include "tests/support/scoped_env.h"
#include "tests/support/syslog_capture.h"

namespace dr {
namespace {

using qumo::test::FakeLogRecord;
using qumo::test::FakePlatform;

// The error state of an injected failure; the lines show it as
// "[0x00FF log_store.c:42]".
const qumo::test::ErrorState kInjected{0x00FF, "log_store.c", 42};

// Stored records and most expected ones get their time text from this one conversion, so comparing
// them does not depend on how it writes a time. The golden export documents spell the text out
// instead.
std::string TimeText(time_t when) { return QUMOLogConvertTime1(when); }

using qumo::test::ScopedTimeZone;

// The module's log lines since the last call, "dr_log.cpp text".
std::vector<std::string> ModuleLines() {
  return qumo::test::ModuleLines("dr_log.cpp");
}

// The order is info, warn, error, and the literal vectors in the tests follow it. {1, 0, 0} is
// therefore one info record and nothing else.
std::vector<int> Counts(const LogLevelCounts& counts) {
  return {counts.info, counts.warn, counts.error};
}

// A record without the member adds an empty string, because a const lookup gives null and null
// reads as "". The result has one entry per record, which lets the tests compare whole sequences.
std::vector<std::string> Members(const Json::Value& records, const char* key) {
  std::vector<std::string> values;
  for (const Json::Value& record : records) {
    values.push_back(record[key].asString());
  }
  return values;
}

// Goes through JsonOf so that the kept records and a JSON page are compared under the same member
// names.
std::vector<std::string> Members(const LogRecords& records, const char* key) {
  return Members(JsonOf(records), key);
}

// The names in |directory| that begin with |prefix|.
std::vector<std::string> FilesWithPrefix(const std::string& directory,
                                         const std::string& prefix) {
  std::vector<std::string> names;
  // With an error code passed in, a directory that cannot be opened gives an empty range instead
  // of an exception, and so an empty list of names.
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator(directory, error)) {
    const std::string name = entry.path().filename().string();
    // A search from the end that may start at position 0 at the latest can match just there, which
    // makes this a test of how the name begins.
    if (name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  return names;
}

// The module's log on a log store of its own for every test, which may
// leave no temporary file, with the host's texts of the log documents.
class DrLogTest : public ::testing::Test {
 protected:
  // The body runs after fake_ is built and before a derived fixture's SetUp. Lines left by an
  // earlier test or by building the fake are dropped, so ModuleLines starts empty. The texts set
  // here are the ones the golden export documents spell out.
  DrLogTest() {
    qumo::test::ClearSyslogLines();
    fake_.SetText("log", "logattr", "Level");
    fake_.SetText("log", "log_time", "Time");
    fake_.SetText("log", "log_account", "User");
    fake_.SetText("log", "log_action", "Event");
    fake_.SetText("log", "drlog_title", "Disaster Recovery Log");
  }

  // The derived fixtures override SetUp at most, so this check also runs after their tests. fake_
  // and its scratch directory still exist here, as members are destroyed after TearDown.
  void TearDown() override {
    EXPECT_EQ(FilesWithPrefix(fake_.ScratchDirectory(), "qumolog"),
              std::vector<std::string>());
  }

  // |level| is the store's code, written as text: 1 reads back as "info", 2 as "warn" and 3 as
  // "err". The record goes to the end of the log whatever its time, so a caller who wants time
  // order appends in time order.
  void Append(int level, time_t when, const std::string& user,
              const std::string& event) {
    fake_.AddLogRecord(
        FakeLogRecord{std::to_string(level), TimeText(when), user, event});
  }

  FakePlatform fake_;
};

// One input line and what it must become. The line is given without its line feed, which the test
// adds. For a skipped line the time, user and event stay empty and are not looked at.
struct LineCase {
  const char* name;
  std::string line;
  const char* level;  // null: the line is skipped with "Wrong log"
  std::string time;
  std::string user;
  std::string event;
  std::string shown;  // what "Wrong log" prints of a skipped line
};

TEST_F(DrLogTest, ReaderTurnsEachLineIntoOneRecordOrSkipsIt) {
  const std::string t = "2024/01/01 10:00:00";
  // Read in pieces of 4095 bytes, the tail would become a record of its own.
  const std::string long_line = "3\tf2\t" + t + "\tf4\talice\t" +
                                std::string(6000, 'y') +
                                "\t3\tf2\t2024/02/02 00:00:00\tf4\tmallory";
  // A line holds code, f2, time, f4, user and event, separated by tabs; the f2 and f4 columns do
  // not reach the record. A run of tabs before a field counts as one separator, but after the user
  // a single tab is dropped and the rest is the event as it stands: "u\t\tlate" gives "\tlate".
  // Code 2 is "warn", 3 is "err", and the other codes tried give "info".
  const std::vector<LineCase> cases = {
      {"code 3", "3\tf2\t" + t + "\tf4\talice\tdisk failed", "err", t, "alice",
       "disk failed", ""},
      {"code 2", "2\tf2\t" + t + "\tf4\tbob\tslow", "warn", t, "bob", "slow",
       ""},
      {"code 1", "1\tf2\t" + t + "\tf4\tcarol\tdone", "info", t, "carol",
       "done", ""},
      {"code 0", "0\tf2\t" + t + "\tf4\tu\te", "info", t, "u", "e", ""},
      {"code 4", "4\tf2\t" + t + "\tf4\tu\te", "info", t, "u", "e", ""},
      {"code not a number", "E\tf2\t" + t + "\tf4\tu\te", "info", t, "u", "e",
       ""},
      {"code read up to its first non-digit", " +3x\tf2\t" + t + "\tf4\tu\te",
       "err", t, "u", "e", ""},
      {"tabs inside the event", "1\tf2\t" + t + "\tf4\tu\tcopy\tdone\t", "info",
       t, "u", "copy\tdone\t", ""},
      {"two tabs after the user", "1\tf2\t" + t + "\tf4\tu\t\tlate", "info", t,
       "u", "\tlate", ""},
      {"runs of tabs before fields", "\t\t2\t\tf2\t\t\t" + t + "\tf4\t\tu\tev",
       "warn", t, "u", "ev", ""},
      {"exactly five fields", "1\tf2\t" + t + "\tf4\tu", "info", t, "u", "",
       ""},
      {"a line far longer than one read", long_line, "err", t, "alice",
       long_line.substr(long_line.find("yyy")), ""},
      {"four fields", "1\tf2\t" + t + "\tf4", nullptr, "", "", "", "1"},
      {"four fields after leading tabs", "\t\t1\tf2\t" + t + "\tf4", nullptr,
       "", "", "", "\t\t1"},
      {"no tab at all", "garbage", nullptr, "", "", "", "garbage"},
      {"empty line", "", nullptr, "", "", "", ""},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    LogRecords records;
    LogLevelCounts counts;
    // The second argument is 0 here and the record is still read, so it does not cap the number of
    // lines. A default filter and default bounds let the record through, which leaves parsing as
    // the one thing tested.
    ReadLogLines(TextOf(c.line + "\n"), 0, LogFilter(), DateBounds(), &counts,
                 &records);
    // A skipped line must leave both the records and the counts untouched, and log one line.
    if (c.level == nullptr) {
      EXPECT_TRUE(records.empty());
      EXPECT_EQ(Counts(counts), std::vector<int>({0, 0, 0}));
      // The logged text stops where the first field ends and keeps the tabs before it:
      // "\t\t1\tf2..." is shown as "\t\t1". ModuleLines also takes the lines away, so both
      // branches have to call it, or a leftover would be charged to the next case.
      EXPECT_EQ(ModuleLines(),
                std::vector<std::string>{"dr_log.cpp Wrong log: " + c.shown});
      continue;
    }
    // ASSERT rather than EXPECT, because records[0] is read next and must exist.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(LogRecordJson(records[0]),
              Record(c.level, c.time, c.user, c.event));
    const std::string level = c.level;
    // The three comparisons turn into 0 or 1, and one of them holds: for "err" the vector is {0,
    // 0, 1}.
    EXPECT_EQ(
        Counts(counts),
        std::vector<int>({level == "info", level == "warn", level == "err"}));
    EXPECT_EQ(ModuleLines(), std::vector<std::string>());
  }
}

TEST_F(DrLogTest, ReaderAppendsInFileOrderAndAddsToTheCounts) {
  const std::string t = "2024/01/01 10:00:00";
  const std::string text = "1\tf2\t" + t + "\tf4\tfirst\te\n" + "bad line\n" +
                           "3\tf2\t" + t + "\tf4\tsecond\te\n";
  LogRecords records;
  LogLevelCounts counts;
  // A count set before the read shows whether the reader adds or resets. The good lines bring one
  // info and one error, so {1, 1, 1} is reached only if this warn survives. The bad line between
  // them must not end the reading.
  counts.warn = 1;
  ReadLogLines(TextOf(text), 0, LogFilter(), DateBounds(), &counts, &records);
  EXPECT_EQ(Members(records, "user"),
            std::vector<std::string>({"first", "second"}));
  EXPECT_EQ(Counts(counts), std::vector<int>({1, 1, 1}));
  EXPECT_EQ(ModuleLines(),
            std::vector<std::string>{"dr_log.cpp Wrong log: bad line"});
}

LogFilter WithKeyword(const std::string& keyword) {
  LogFilter filter;
  filter.keyword = keyword;
  return filter;
}

// |levels| is a text of level codes such as "1,3". An empty text, the default, means no test of
// the level.
LogFilter WithLevels(const std::string& levels) {
  LogFilter filter;
  filter.loglevel = levels;
  return filter;
}

// Either bound may be 0, which leaves that side open: WithDates(Hour(4), 0) keeps Hour(4) and
// later. A record whose time equals a bound is kept.
LogFilter WithDates(time_t from, time_t to) {
  LogFilter filter;
  filter.datefrom = from;
  filter.dateto = to;
  return filter;
}

// The users name the kept records, so one list checks both which records pass and their order.
struct FilterCase {
  const char* name;
  LogFilter filter;
  std::vector<std::string> users;  // of the kept records, in log order
  std::vector<int> counts;         // info, warn, error
};

// Reads the log through |c|'s filter: the kept records, their number and
// the level counts are |c|'s, and the module logs nothing.
void ExpectFiltered(const FilterCase& c) {
  SCOPED_TRACE(c.name);
  LogRecords records;
  LogLevelCounts counts;
  EXPECT_EQ(ReadLogRecords(&records, &counts, c.filter),
            static_cast<int>(c.users.size()));
  EXPECT_EQ(Members(records, "user"), c.users);
  // The counts cover the kept records and not the whole log: the keyword "failed" keeps one of six
  // records and gives {0, 0, 1}.
  EXPECT_EQ(Counts(counts), c.counts);
  EXPECT_EQ(ModuleLines(), std::vector<std::string>());
}

class LogFilterTest : public DrLogTest {
 protected:
  // Two records of each level, appended in time order, so an unfiltered read gives {2, 2, 2} and
  // the order of the users is also the order of time.
  void SetUp() override {
    Append(1, Hour(0), "alice", "Backup started");
    Append(2, Hour(1), "Bob", "retry, attempt 2");
    Append(3, Hour(2), "carol", "Replication FAILED");
    Append(1, Hour(3), "Ünal", "Größe geändert");
    // Upper-cased, each "ɐ" takes three bytes instead of two.
    Append(3, Hour(4), "dave", "ɐɐɐ wrapped");
    // This time does not fit a signed 32-bit count of seconds. If the record's time or a bound
    // were cut to 32 bits on the way, the cases around kJan2040 would keep the wrong records.
    Append(2, kJan2040, "erin", "after 2038");
  }
};

TEST_F(LogFilterTest, KeywordLevelAndDateTestsKeepTheMatchingRecords) {
  // Each test removes something. The upper bound leaves alice, Bob and carol, level 3 leaves carol
  // of these, and "A" is found in her upper-cased name.
  LogFilter combined = WithDates(0, Hour(2));
  combined.keyword = "A";
  combined.loglevel = "3";
  // The date cases fix both ends as inclusive: Hour(1) to Hour(3) keeps three records, while an
  // upper bound one second before kJan2040 drops erin. The keyword is looked for in the user and
  // in the event, whatever the case of either, beyond ASCII too.
  const std::vector<FilterCase> cases = {
      {"no filter",
       LogFilter(),
       {"alice", "Bob", "carol", "Ünal", "dave", "erin"},
       {2, 2, 2}},
      {"keyword in capitals", WithKeyword("BACKUP"), {"alice"}, {1, 0, 0}},
      {"keyword in small letters", WithKeyword("failed"), {"carol"}, {0, 0, 1}},
      {"keyword in the user name", WithKeyword("bob"), {"Bob"}, {0, 1, 0}},
      {"non-ASCII keyword in the event",
       WithKeyword("GEÄNDERT"),
       {"Ünal"},
       {1, 0, 0}},
      {"non-ASCII keyword in the user",
       WithKeyword("üNAL"),
       {"Ünal"},
       {1, 0, 0}},
      {"upper-case form longer than the text",
       WithKeyword("ⱯⱯⱯ"),
       {"dave"},
       {0, 0, 1}},
      {"keyword found nowhere", WithKeyword("zzz"), {}, {0, 0, 0}},
      {"level text 1,3",
       WithLevels("1,3"),
       {"alice", "carol", "Ünal", "dave"},
       {2, 0, 2}},
      {"level text 3", WithLevels("3"), {"carol", "dave"}, {0, 0, 2}},
      {"bounds equal to record times",
       WithDates(Hour(1), Hour(3)),
       {"Bob", "carol", "Ünal"},
       {1, 1, 1}},
      {"lower bound only", WithDates(Hour(4), 0), {"dave", "erin"}, {0, 1, 1}},
      {"upper bound only", WithDates(0, Hour(0)), {"alice"}, {1, 0, 0}},
      {"lower bound after 2038", WithDates(kJan2040, 0), {"erin"}, {0, 1, 0}},
      {"upper bound before a record after 2038",
       WithDates(0, kJan2040 - 1),
       {"alice", "Bob", "carol", "Ünal", "dave"},
       {2, 1, 2}},
      {"all three tests", combined, {"carol"}, {0, 0, 1}},
  };
  for (const FilterCase& c : cases) ExpectFiltered(c);
}

// The keyword is compared in its upper-case form, whose length in bytes
// may differ from the keyword's own: "ſ" (two bytes) is "S" (one), "ɐ"
// (two) is "Ɐ" (three), whose first two bytes are those of "Ⱡ".
TEST_F(DrLogTest, KeywordWhoseUpperCaseChangesItsLength) {
  // This is the one record with an "s" in its user or event, so the keyword "ſ", upper-cased to
  // "S", must find it alone.
  Append(1, Hour(0), "ann", "tasks done");
  // U+2C60 is the bytes E2 B1 A0, and the capital of U+0250 is E2 B1 AF. The keyword U+0250 has
  // two bytes itself, so a search cut to that length would compare just E2 B1 and keep bob as well
  // as carl.
  Append(2, Hour(1), "bob", "\u2C60 only");
  Append(3, Hour(2), "carl", "\u0250 turned");
  const std::vector<FilterCase> cases = {
      {"long s, shorter in capitals",
       WithKeyword("\u017F"),
       {"ann"},
       {1, 0, 0}},
      {"turned a, longer in capitals",
       WithKeyword("\u0250"),
       {"carl"},
       {0, 0, 1}},
      {"its capital itself", WithKeyword("\u2C6F"), {"carl"}, {0, 0, 1}},
  };
  for (const FilterCase& c : cases) ExpectFiltered(c);
}

TEST_F(LogFilterTest, RecordsCarryTheDumpedTexts) {
  LogRecords records;
  LogLevelCounts counts;
  // The keyword is in small letters and the event begins with a capital. The record must still
  // come back with its own spelling, so upper-casing serves the comparison and does not reach the
  // result.
  ReadLogRecords(&records, &counts, WithKeyword("replication"));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(LogRecordJson(records[0]),
            Record("err", TimeText(Hour(2)), "carol", "Replication FAILED"));
}

// A failing dump or temporary name is a failure of the read, logged with
// the error state; the dump's file, which the failing log store removed
// itself, is still asked to go.
TEST_F(DrLogTest, FailingLogStoreGivesNoRecordsAndLogsTheFailedCall) {
  Append(1, Hour(0), "alice", "Backup started");
  // The pattern fixes the error code but accepts any file name without a space or bracket, and any
  // line number. The optional space allows for both ways the module writes the dot before the
  // bracket.
  const std::string error_state = " ?\\.\\[0x00FF [^ \\]]+:[0-9]+\\]";
  struct FaultCase {
    const char* fault;
    std::vector<std::string> lines;  // regular expressions
  };
  // A failing dump logs two lines, since the temporary name already exists and its file is asked
  // to go. When the name itself cannot be made there is nothing to remove, and a single line is
  // logged.
  const std::vector<FaultCase> cases = {
      {"QUMOLogGet1",
       {"dr_log\\.cpp Failed to QUMOLogGet1" + error_state,
        "dr_log\\.cpp Failed to remove tmp file \\[" +
            fake_.ScratchDirectory() + "/qumolog[A-Za-z0-9]{6}\\]"}},
      {"NUBCFileITmpName",
       {"dr_log\\.cpp Failed to NUBCFileITmpName" + error_state}},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.fault);
    fake_.FailCall(c.fault, 1, kInjected);
    LogRecords records;
    LogLevelCounts counts;
    // -1 sets a failed read apart from a log without matching records, which gives 0.
    EXPECT_EQ(ReadLogRecords(&records, &counts, LogFilter()), -1);
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(Counts(counts), std::vector<int>({0, 0, 0}));
    const std::vector<std::string> lines = ModuleLines();
    // The loop below indexes both lists by the same i, so their sizes must agree before it runs.
    ASSERT_EQ(lines.size(), c.lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      // regex_match has to cover the whole line, so text before or after the expected message
      // fails the test too.
      EXPECT_TRUE(std::regex_match(lines[i], std::regex(c.lines[i])))
          << lines[i];
    }
  }
}

TEST_F(DrLogTest, LogFileExistsOnlyOnceTheLogIsWritten) {
  // Three states in one run: no file before the first record, a file after it, and unknown once
  // the path lookup fails. Unknown is kept apart from absent, so a failed lookup is not taken for
  // an empty log.
  EXPECT_EQ(LogFileExists(), LogFileState::kAbsent);
  Append(1, Hour(0), "alice", "Backup started");
  EXPECT_EQ(LogFileExists(), LogFileState::kPresent);
  // Taking the lines here shows that the first two answers log nothing, and leaves the list below
  // with the line of the failed lookup alone.
  EXPECT_EQ(ModuleLines(), std::vector<std::string>());
  fake_.FailCall("QUMOLogFilePathGet", 1, kInjected);
  EXPECT_EQ(LogFileExists(), LogFileState::kUnknown);
  const std::vector<std::string> lines = ModuleLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex("dr_log\\.cpp Failed to QUMOLogFilePathGet"
                           "\\.\\[0x00FF [^ \\]]+:[0-9]+\\]")))
      << lines[0];
}

TEST_F(DrLogTest, MissingLogFileAnswersNothingWithoutAskingTheLogStore) {
  // Were the log store asked, the failing dump would log a failed removal.
  fake_.FailCall("QUMOLogGet1", 1, kInjected);
  Json::Value page(Json::arrayValue);
  LogLevelCounts counts;
  LogRecords records;
  EXPECT_EQ(QueryLogRecords(&page, &counts, LogFilter(), &records), 0);
  // The page must stay an empty array, which is not equal to a null value in JSON.
  EXPECT_EQ(page, Json::Value(Json::arrayValue));
  EXPECT_EQ(Counts(counts), std::vector<int>({0, 0, 0}));
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(ModuleLines(), std::vector<std::string>());
  // The path lookup is the single platform call recorded, so the query also returns before it asks
  // for a temporary name.
  EXPECT_EQ(fake_.CallNames(), std::vector<std::string>{"QUMOLogFilePathGet"});
}

// 25 records an hour apart: level codes 1, 2, 3 in turn (9 info, 8 warn,
// 8 error), record i by "userNN".
class LogQueryTest : public DrLogTest {
 protected:
  void SetUp() override {
    // Record 0 is the oldest. The code i % 3 + 1 runs 1, 2, 3, 1 and so on, which ExpectedRecord
    // mirrors with its own table.
    for (int i = 0; i < 25; ++i) {
      Append(i % 3 + 1, Hour(i), UserName(i), "event " + std::to_string(i));
    }
  }

  // Builds what the module must answer for record i from the same formulas as SetUp. For i = 4 the
  // stored code is 2 and kLevels[1] is "warn". A change to either function needs the same change
  // in the other.
  Json::Value ExpectedRecord(int i) {
    static const char* const kLevels[] = {"info", "warn", "err"};
    return Record(kLevels[i % 3], TimeText(Hour(i)), UserName(i),
                  "event " + std::to_string(i));
  }
};

// |page| lists the indexes of the expected records from first to last, so Span(24, 15) is a page
// of ten with the newest first.
struct PageCase {
  const char* name;
  int32_t offset;
  int32_t limit;
  const char* sort_dir;
  std::vector<int> page;
};

TEST_F(LogQueryTest, PageIsCutFromTheRecordsInTimeOrder) {
  // Newest first, the record at position p is 24 - p: offset 5 begins at record 19, and offset 20
  // with limit 10 finds five records left. Limit -1 runs to the end. 1 + INT32_MAX does not fit 32
  // bits, yet the page must still run to the end. Just the exact text "ASC" turns the order round;
  // "asc" and "" stay descending.
  const std::vector<PageCase> cases = {
      {"first page", 0, 10, "DESC", Span(24, 15)},
      {"last partial page", 20, 10, "DESC", Span(4, 0)},
      {"offset at the total", 25, 10, "DESC", {}},
      {"offset beyond the total", 40, -1, "DESC", {}},
      {"limit 0", 0, 0, "DESC", {}},
      {"limit -1 from an offset", 5, -1, "DESC", Span(19, 0)},
      {"offset plus limit past 32 bits", 1, INT32_MAX, "DESC", Span(23, 0)},
      {"offset near the 32-bit maximum", INT32_MAX - 5, 10, "DESC", {}},
      {"ASC", 0, 5, "ASC", Span(0, 4)},
      {"asc in small letters", 0, 3, "asc", Span(24, 22)},
      {"empty sort_dir", 0, 3, "", Span(24, 22)},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.name);
    LogFilter filter;
    filter.offset = c.offset;
    filter.limit = c.limit;
    filter.sort_dir = c.sort_dir;
    Json::Value page(Json::arrayValue);
    LogLevelCounts counts;
    LogRecords records;
    // The result is the number of records that pass the filter, before the page is cut, so it is
    // 25 even for an empty page.
    EXPECT_EQ(QueryLogRecords(&page, &counts, filter, &records), 25);
    Json::Value expected(Json::arrayValue);
    for (int i : c.page) expected.append(ExpectedRecord(i));
    EXPECT_EQ(page, expected);
    EXPECT_EQ(Counts(counts), std::vector<int>({9, 8, 8}));
    // The page has let go of the records; the order of all of them is the
    // export's.
    EXPECT_TRUE(records.empty());
    LogLevelCounts all_counts;
    LogRecords all;
    // Without a page to fill, the query leaves the ordered records in |all| and ignores the
    // filter's offset and limit. The same filter that gave a short page gives all 25 here.
    EXPECT_EQ(QueryLogRecords(nullptr, &all_counts, filter, &all), 25);
    const bool ascending = std::string(c.sort_dir) == "ASC";
    EXPECT_EQ(Members(all, "user"),
              UserNames(ascending ? Span(0, 24) : Span(24, 0)));
  }
}

TEST_F(LogQueryTest, EveryMemberSortsAsText) {
  // Levels sort by their text and not by severity: "err" comes before "info", and "info" before
  // "warn". The groups have the sizes of the fixture, 8, 9 and 8.
  const std::vector<std::string> errors(8, "err"), infos(9, "info"),
      warns(8, "warn");
  struct SortCase {
    const char* sort_by;
    const char* sort_dir;
    std::vector<std::vector<std::string>> groups;  // levels, in order
  };
  const std::vector<SortCase> cases = {
      {"level", "ASC", {errors, infos, warns}},
      {"level", "DESC", {warns, infos, errors}},
  };
  for (const SortCase& c : cases) {
    SCOPED_TRACE(std::string(c.sort_by) + " " + c.sort_dir);
    LogFilter filter;
    filter.sort_by = c.sort_by;
    filter.sort_dir = c.sort_dir;
    Json::Value page(Json::arrayValue);
    LogLevelCounts counts;
    LogRecords records;
    QueryLogRecords(&page, &counts, filter, &records);
    std::vector<std::string> expected;
    for (const auto& group : c.groups) {
      expected.insert(expected.end(), group.begin(), group.end());
    }
    EXPECT_EQ(Members(page, "level"), expected);
  }
}

TEST_F(LogQueryTest, EachKeyOrdersTheRecordsByThatMembersText) {
  // "event N" sorts as text: "event 10" before "event 2".
  for (const char* sort_by :
       {"time", "user", "event", "level", "log_type", "no_such_member"}) {
    for (const char* sort_dir : {"ASC", "DESC"}) {
      SCOPED_TRACE(std::string(sort_by) + " " + sort_dir);
      LogFilter filter;
      filter.sort_by = sort_by;
      filter.sort_dir = sort_dir;
      Json::Value page(Json::arrayValue);
      LogLevelCounts counts;
      LogRecords records;
      ASSERT_EQ(QueryLogRecords(&page, &counts, filter, &records), 25);
      std::vector<std::string> expected;
      for (int i = 0; i < 25; ++i) {
        // A member that the record lacks reads as "", the same default used for the page below, so
        // the two lists stay comparable for an unknown key.
        expected.push_back(ExpectedRecord(i).get(sort_by, "").asString());
      }
      std::sort(expected.begin(), expected.end());
      if (std::string(sort_dir) != "ASC") {
        std::reverse(expected.begin(), expected.end());
      }
      // Without a limit, the page holds every record.
      std::vector<std::string> keys;
      for (const Json::Value& record : page) {
        keys.push_back(record.get(sort_by, "").asString());
      }
      EXPECT_EQ(keys, expected);
      // Equal keys would hide a record answered twice in place of another, above all where all 25
      // keys are the same. The sorted users prove that each record is on the page once.
      std::vector<std::string> users = Members(page, "user");
      std::sort(users.begin(), users.end());
      EXPECT_EQ(users, UserNames(Span(0, 24)));
    }
  }
}

// The records point into the text of the dumped log, which the query lets
// go as it builds the page; the page is handed on after that and must own
// its texts.
TEST_F(LogQueryTest, PageOutlivesTheRecords) {
  LogFilter filter;
  filter.limit = 3;
  Json::Value page(Json::arrayValue);
  {
    // The records and counts live in this inner block so that they are destroyed before the page
    // is compared.
    LogLevelCounts counts;
    LogRecords records;
    ASSERT_EQ(QueryLogRecords(&page, &counts, filter, &records), 25);
    EXPECT_TRUE(records.empty());
  }
  Json::Value expected(Json::arrayValue);
  for (int i : Span(24, 22)) expected.append(ExpectedRecord(i));
  EXPECT_EQ(page, expected);
  // Written out as the host does with an answer, every text is read.
  EXPECT_EQ(Json::FastWriter().write(page), Json::FastWriter().write(expected));
}

TEST_F(LogQueryTest, QueryOfADumpedFileIsTheQueryOfTheLog) {
  // The file does not begin with "qumolog", the prefix that TearDown looks for, so it may stay in
  // the scratch directory after the test.
  const std::string dump = fake_.ScratchDirectory() + "/dump";
  std::FILE* created = std::fopen(dump.c_str(), "w");
  ASSERT_NE(created, nullptr);
  std::fclose(created);
  // The store returns the number of lines it wrote, which is handed to ReadLogLines below.
  const int lines = QUMOLogGet1(QUMO_LOG_KIND_DR, dump.c_str(), "enu");
  ASSERT_EQ(lines, 25);
  LogFilter filter;
  filter.offset = 3;
  filter.limit = 4;
  filter.sort_by = "user";
  filter.sort_dir = "ASC";
  // Codes 1 and 2 leave 9 + 8 = 17 records. By user they are 00, 01, 03, 04, 06, 07, 09 and so on,
  // so offset 3 with limit 4 gives 04, 06, 07 and 09.
  filter.loglevel = "1,2";
  Json::Value page(Json::arrayValue);
  LogLevelCounts counts;
  LogRecords records;
  EXPECT_EQ(QueryLogRecords(&page, &counts, filter, &records), 17);
  Json::Value file_page(Json::arrayValue);
  LogLevelCounts file_counts;
  LogRecords file_records;
  LogText text;
  ASSERT_EQ(ReadLogText(dump.c_str(), &text), 0);
  // These are the steps of the query done by hand: read the text, parse and filter its lines, then
  // order and cut. The text is moved into the reader and must not be used afterwards.
  ReadLogLines(std::move(text), lines, filter, DateBoundsOf(filter),
               &file_counts, &file_records);
  // Given a page, the ordering returns the number of records before the cut and empties the
  // records, as the query does.
  EXPECT_EQ(OrderLogRecords(&file_page, filter, &file_records), 17);
  EXPECT_EQ(file_page, page);
  EXPECT_EQ(Counts(file_counts), Counts(counts));
  EXPECT_TRUE(records.empty());
  EXPECT_TRUE(file_records.empty());
  EXPECT_EQ(Members(page, "user"),
            std::vector<std::string>({"user04", "user06", "user07", "user09"}));
}

TEST_F(LogQueryTest, KeyNamingNoMemberStillGivesAFullPage) {
  LogFilter filter;
  filter.sort_by = "no_such_member";
  filter.limit = 10;
  Json::Value page(Json::arrayValue);
  LogLevelCounts counts;
  LogRecords records;
  EXPECT_EQ(QueryLogRecords(&page, &counts, filter, &records), 25);
  // The records tie on the missing member, but the page must still be filled up to the limit.
  EXPECT_EQ(page.size(), 10u);
}

// The records of |lines| (each ended by a line feed) in the order of the
// filter's key and direction, as the export orders them.
LogRecords OrderedLines(const std::vector<std::string>& lines,
                        const LogFilter& filter) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  LogLevelCounts counts;
  LogRecords records;
  ReadLogLines(TextOf(text), 0, filter, DateBoundsOf(filter), &counts,
               &records);
  // No page is passed, so the ordered records stay in |records| for the caller instead of being
  // let go.
  OrderLogRecords(nullptr, filter, &records);
  return records;
}

// Code, time and user are the same for each line, so the event alone decides the order. It must
// hold no line feed, which would end the line early.
std::string LineWithEvent(const std::string& event) {
  return "1\tf2\t2024/01/01 10:00:00\tf4\tu\t" + event;
}

TEST(LogCompareTest, TextsCompareAsUnsignedBytesPrefixFirst) {
  LogFilter filter;
  filter.sort_by = "event";
  filter.sort_dir = "ASC";
  std::vector<std::string> lines;
  // "é" begins with the byte C3. Read as a signed char it would be negative and sort first; as an
  // unsigned byte it comes after "b" (62). "Z" (5A) comes before "a" (61), "ab" before the longer
  // "abc", and the empty text before the rest.
  for (const char* event : {"b", "é", "abc", "Zed", "ab", ""}) {
    lines.push_back(LineWithEvent(event));
  }
  const LogRecords records = OrderedLines(lines, filter);
  EXPECT_EQ(Members(records, "event"),
            std::vector<std::string>({"", "Zed", "ab", "abc", "b", "é"}));
  // records[1] is "Zed" and records[2] is "ab". The comparison must hold one way and fail the
  // other, as std::sort requires of an ordering, and the descending one holds with the two
  // swapped.
  const LogCompare ascending(filter.sort_by, filter.sort_dir);
  EXPECT_TRUE(ascending(records[1], records[2]));
  EXPECT_FALSE(ascending(records[2], records[1]));
  const LogCompare descending(filter.sort_by, "DESC");
  EXPECT_TRUE(descending(records[2], records[1]));
}

TEST(LogCompareTest, SortOrdersLongKeysSharingTheirStartAsText) {
  // Keys share long starts and differ at any byte, below and past 16 bytes.
  std::mt19937 random(7);
  // The last two characters are the two bytes of "é" and are drawn one at a time, so a key can
  // hold half a character. The order must work on bytes without needing valid UTF-8. There is no
  // tab or line feed, which would break the line format.
  const std::string alphabet = "aZ/ \xc3\xa9";
  std::vector<std::string> keys;
  for (int i = 0; i < 400; ++i) {
    // Up to 29 times "x" and up to 5 drawn characters make keys of 0 to 34 bytes.
    std::string key(static_cast<size_t>(random() % 30), 'x');
    const size_t tail = random() % 6;
    for (size_t j = 0; j < tail; ++j)
      key += alphabet[random() % alphabet.size()];
    keys.push_back(key);
  }
  std::vector<std::string> lines;
  for (const std::string& key : keys) lines.push_back(LineWithEvent(key));
  for (const char* sort_dir : {"ASC", "DESC"}) {
    SCOPED_TRACE(sort_dir);
    LogFilter filter;
    filter.sort_by = "event";
    filter.sort_dir = sort_dir;
    const LogRecords records = OrderedLines(lines, filter);
    std::vector<std::string> expected = keys;
    // std::string compares its characters as unsigned bytes, which is the order the module must
    // give. Keys drawn twice do no harm, as just the texts are compared.
    std::sort(expected.begin(), expected.end());
    if (std::string(sort_dir) == "DESC") {
      std::reverse(expected.begin(), expected.end());
    }
    EXPECT_EQ(Members(records, "event"), expected);
  }
}

// A record of a generated log, as the model knows it.
struct ModelRecord {
  // The store's code from 1 to 3. ModelKey and the level counts index arrays with it, so another
  // value would reach outside them.
  int level;
  time_t when;
  std::string user;
  std::string event;  // unique: it names the record
};

// Makes |records| the log, as the log store keeps it: the oldest first,
// records of one time in the order they came.
void Import(FakePlatform* fake, const std::vector<ModelRecord>& records) {
  // A copy is sorted, so the caller's list keeps its order. The sort must be stable, because the
  // place in the log later decides between equal keys.
  std::vector<ModelRecord> log = records;
  std::stable_sort(log.begin(), log.end(),
                   [](const ModelRecord& a, const ModelRecord& b) {
                     return a.when < b.when;
                   });
  std::vector<FakeLogRecord> stored;
  for (const ModelRecord& r : log) {
    stored.push_back(FakeLogRecord{std::to_string(r.level), TimeText(r.when),
                                   r.user, r.event});
  }
  fake->SetLogRecords(std::move(stored));
}

// |count| records with few distinct times and users, so that most keys
// tie, and words of mixed case for the keyword.
std::vector<ModelRecord> GeneratedLog(int count, int distinct_times) {
  static const char* const kWords[] = {"Replication", "job",  "FAILED",
                                       "timeout",     "Disk", "pool",
                                       "retrying",    "LUN",  "verified"};
  static const char* const kUsers[] = {"admin", "Backup", "carol", "dave",
                                       "ERIN",  "frank",  "gus"};
  // A fixed seed gives each caller the same log for the same arguments, so the model and the
  // module are compared on repeatable data.
  std::mt19937 random(11);
  std::vector<ModelRecord> records;
  for (int i = 0; i < count; ++i) {
    // At least one word follows, so the number always ends at a space: "e1 " is not the start of
    // "e12 ". That is what lets the keyword "E4321 " name a single record.
    std::string event = "e" + std::to_string(i);
    const int words = 1 + static_cast<int>(random() % 4);
    for (int w = 0; w < words; ++w) {
      // 9 here and 7 below are the lengths of kWords and kUsers and must change with them.
      event += std::string(" ") + kWords[random() % 9];
    }
    // The elements of a braced list are evaluated from left to right, so level, time and user are
    // drawn in a fixed order and the log does not vary between compilers.
    records.push_back({1 + static_cast<int>(random() % 3),
                       Hour(static_cast<int>(random() % distinct_times)),
                       kUsers[random() % 7], event});
  }
  return records;
}

// The text a sort key reads from a model record.
std::string ModelKey(const ModelRecord& r, const std::string& sort_by) {
  // The codes begin at 1, so entry 0 is a filler that keeps the code usable as the index.
  static const char* const kLevels[] = {"", "info", "warn", "err"};
  if (sort_by == "time") return TimeText(r.when);
  if (sort_by == "user") return r.user;
  if (sort_by == "event") return r.event;
  if (sort_by == "level") return kLevels[r.level];
  if (sort_by == "log_type") return "drlog";
  // An unknown key reads as the same empty text for each record, so they all tie and their place
  // in the log decides.
  return "";
}

// The events of |records| in the query's order, by the model: by key, ties
// by place in the log, both reversed when descending. The log store dumps
// the oldest first, records of one time in the order they came.
std::vector<std::string> ModelOrder(const std::vector<ModelRecord>& records,
                                    const LogFilter& filter) {
  // The places are indexes into |records|, in the order the caller gave them. Sorting indexes
  // leaves the records unmoved.
  std::vector<size_t> places(records.size());
  for (size_t i = 0; i < places.size(); ++i) places[i] = i;
  // Puts the indexes in log order first. The stable sort by key that follows keeps this order
  // among equal keys, so the two sorts must not change places.
  std::stable_sort(places.begin(), places.end(), [&](size_t a, size_t b) {
    return records[a].when < records[b].when;
  });
  std::stable_sort(places.begin(), places.end(), [&](size_t a, size_t b) {
    return ModelKey(records[a], filter.sort_by) <
           ModelKey(records[b], filter.sort_by);
  });
  // The whole list is reversed, ties included. With records 0 and 1 sharing a low key and 2 a high
  // one, ascending is 0, 1, 2 and descending 2, 1, 0; a stable descending sort would give 2, 0, 1.
  if (filter.sort_dir != "ASC") std::reverse(places.begin(), places.end());
  std::vector<std::string> events;
  for (size_t i : places) events.push_back(records[i].event);
  return events;
}

// The events of one page of |filter|'s query.
std::vector<std::string> PageEvents(const LogFilter& filter, int32_t* total) {
  // |total| receives the number of matching records and not the size of the page, so a caller can
  // tell from it whether more pages follow.
  Json::Value page(Json::arrayValue);
  LogLevelCounts counts;
  LogRecords records;
  *total = QueryLogRecords(&page, &counts, filter, &records);
  return Members(page, "event");
}

// The last two keys give each record the same text, which leaves the order to the tie rule alone.
const char* const kSortKeys[] = {"time",  "user",     "event",
                                 "level", "log_type", "no_such_member"};

TEST_F(DrLogTest, PagesOverTiesHoldEveryRecordExactlyOnce) {
  // Sixty records over three times tie heavily. If ties were settled differently from one query to
  // the next, a record could show up on two pages and another on none.
  const std::vector<ModelRecord> log = GeneratedLog(60, 3);
  Import(&fake_, log);
  for (const char* sort_by : kSortKeys) {
    for (const char* sort_dir : {"ASC", "DESC"}) {
      // The sizes lie below, at and above the total. Pages of 7 end with one of 4 records, pages
      // of 59 with one of a single record, and 100 takes everything at once.
      for (int32_t size : {1, 7, 25, 59, 60, 100}) {
        SCOPED_TRACE(std::string(sort_by) + " " + sort_dir + " pages of " +
                     std::to_string(size));
        LogFilter filter;
        filter.sort_by = sort_by;
        filter.sort_dir = sort_dir;
        filter.limit = size;
        std::vector<std::string> paged;
        int32_t total = 0;
        // The total is known after the first query, so the body runs before the test. The offset
        // moves on by the page size, even past the end, and for size 7 the loop makes nine
        // queries, the last at offset 56.
        do {
          const std::vector<std::string> page = PageEvents(filter, &total);
          paged.insert(paged.end(), page.begin(), page.end());
          filter.offset += size;
        } while (filter.offset < total);
        EXPECT_EQ(total, 60);
        // ModelOrder does not look at the offset or limit, so the filter can be passed although
        // the loop has changed it.
        EXPECT_EQ(paged, ModelOrder(log, filter));
      }
    }
  }
}

TEST_F(DrLogTest, PageNearTheTotalIsTheSliceOfTheExportOrder) {
  const std::vector<ModelRecord> log = GeneratedLog(3000, 40);
  Import(&fake_, log);
  for (const char* sort_by : kSortKeys) {
    // "asc" must behave as descending, and ModelOrder treats it the same way.
    for (const char* sort_dir : {"ASC", "DESC", "asc"}) {
      LogFilter filter;
      filter.sort_by = sort_by;
      filter.sort_dir = sort_dir;
      LogLevelCounts counts;
      LogRecords all;
      // Runs before the offset and limit are set in the inner loop. The resulting full order is
      // checked against the model first and then serves as the reference for the pages.
      ASSERT_EQ(QueryLogRecords(nullptr, &counts, filter, &all), 3000);
      const std::vector<std::string> order = Members(all, "event");
      EXPECT_EQ(order, ModelOrder(log, filter)) << sort_by << " " << sort_dir;
      // The first pair reaches past the end and must give 7 records, the second lies just before
      // it, the third is the last record alone, and the fourth is all but the first.
      for (const auto& [offset, limit] :
           std::vector<std::pair<int32_t, int32_t>>{
               {2993, 10}, {2950, 20}, {2999, 1}, {1, -1}}) {
        SCOPED_TRACE(std::string(sort_by) + " " + sort_dir + " offset " +
                     std::to_string(offset) + " limit " +
                     std::to_string(limit));
        filter.offset = offset;
        filter.limit = limit;
        int32_t total = 0;
        // Works out where the slice ends, held to the total: for 2993 and 10 it is min(3000, 3003)
        // = 3000.
        const size_t end = limit == -1
                               ? order.size()
                               : std::min(order.size(), size_t(offset + limit));
        EXPECT_EQ(PageEvents(filter, &total),
                  std::vector<std::string>(order.begin() + offset,
                                           order.begin() + end));
        EXPECT_EQ(total, 3000);
      }
    }
  }
}

// The filter by the model: ASCII texts, whose upper-casing is plain.
bool ModelPasses(const ModelRecord& r, const LogFilter& filter) {
  const auto upper = [](std::string text) {
    for (char& c : text) c = static_cast<char>(toupper(c));
    return text;
  };
  const std::string keyword = upper(filter.keyword);
  // The event and the user are searched one after the other, so a keyword cannot match across the
  // border between them.
  if (!keyword.empty() && upper(r.event).find(keyword) == std::string::npos &&
      upper(r.user).find(keyword) == std::string::npos) {
    return false;
  }
  // A code has one digit, so finding that digit anywhere in the text is enough: "2,3" keeps codes
  // 2 and 3, and "7" keeps none.
  if (!filter.loglevel.empty() &&
      filter.loglevel.find(std::to_string(r.level)) == std::string::npos) {
    return false;
  }
  // A bound of 0 is no bound, and a time equal to a bound passes.
  if (filter.datefrom != 0 && r.when < filter.datefrom) return false;
  if (filter.dateto != 0 && r.when > filter.dateto) return false;
  return true;
}

TEST_F(DrLogTest, FiltersOnALargeLogKeepWhatTheirModelKeeps) {
  const std::vector<ModelRecord> log = GeneratedLog(5000, 500);
  Import(&fake_, log);
  struct LargeFilterCase {
    const char* name;
    LogFilter filter;
  };
  // The trailing space in "E4321 " belongs to the keyword and ends the number in the event. The
  // texts are plain ASCII, as ModelPasses needs.
  const std::vector<LargeFilterCase> cases = {
      {"keyword in small letters", WithKeyword("replication")},
      {"keyword in capitals", WithKeyword("TIMEOUT")},
      {"keyword of mixed case in users", WithKeyword("bAcK")},
      {"keyword of one record", WithKeyword("E4321 ")},
      {"keyword found nowhere", WithKeyword("zz")},
      {"level 1", WithLevels("1")},
      {"levels 2,3", WithLevels("2,3")},
      {"level none of them", WithLevels("7")},
      {"date range", WithDates(Hour(100), Hour(250))},
      {"lower bound only", WithDates(Hour(499), 0)},
      {"upper bound only", WithDates(0, Hour(0))},
  };
  for (const LargeFilterCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ModelRecord> kept;
    std::vector<int> counts(3, 0);
    for (const ModelRecord& r : log) {
      if (!ModelPasses(r, c.filter)) continue;
      kept.push_back(r);
      // Codes 1, 2 and 3 land in slots 0, 1 and 2, which is the info, warn, error order of Counts.
      ++counts[r.level - 1];
    }
    LogLevelCounts got_counts;
    LogRecords records;
    EXPECT_EQ(QueryLogRecords(nullptr, &got_counts, c.filter, &records),
              static_cast<int32_t>(kept.size()));
    EXPECT_EQ(Counts(got_counts), counts);
    // The model filters first and orders what is left. As |kept| holds the records in the order of
    // |log|, ties among them fall as they do in the full log.
    EXPECT_EQ(Members(records, "event"), ModelOrder(kept, c.filter));
  }
}

// The address space this process takes now.
rlim_t AddressSpaceInUse() {
  // The first number in statm is the total size of the process in pages. If it cannot be read, the
  // result is 0.
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  unsigned long pages = 0;
  if (statm != nullptr) {
    if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  return static_cast<rlim_t>(pages) *
         static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// A list whose query runs out of memory after the dump, as the host would
// call it with lowered ids: the exception leaves the handler, and on its
// way out the section puts the ids back and the dump's file goes.
TEST_F(DrLogTest, QueryOutOfMemoryRestoresTheIdsAndRemovesTheDump) {
  // The child lowers its effective ids and the module must be able to raise them again, which
  // works only when the real user is root.
  if (geteuid() != 0 || getuid() != 0) {
    GTEST_SKIP() << "changing effective ids needs root";
  }
  if (qumo::common::UnderMemoryChecker()) {
    GTEST_SKIP() << "the address sanitizer and valgrind need more address "
                    "space than a limit leaves";
  }
  // With no record there would be no log file, and the query would end before it made the dump
  // this test is about.
  Append(1, Hour(0), "alice", "Backup started");
  // The work runs in a child because the lowered ids and the memory limit would otherwise stay in
  // force for the tests that follow.
  const std::string report = qumo::test::ReportFromChild([] {
    Json::Value params(Json::objectValue);
    // Upper-casing it takes three times its size, which the limit refuses.
    params["keyword"] = std::string(size_t{64} << 20, 'k');
    const QUMO::APIRequest request(params);
    QUMO::APIResponse response;
    struct rlimit limit;
    getrlimit(RLIMIT_AS, &limit);
    // The keyword of 64 MiB already counts in the use measured here. The 192 MiB on top equal the
    // three times 64 MiB of the upper-casing, with nothing left for any overhead, so that
    // allocation is refused while the smaller ones before it succeed.
    limit.rlim_cur = AddressSpaceInUse() + (rlim_t{192} << 20);
    // The group goes first, since a process that has given up its effective root user may no
    // longer change its group. -1 keeps the real and saved ids at root, from which the module can
    // raise itself again. The limit comes last, so the setup itself is not held to it.
    if (setresgid(-1, 65534, -1) != 0 || setresuid(-1, 65534, -1) != 0 ||
        setrlimit(RLIMIT_AS, &limit) != 0) {
      return std::string("cannot set up");
    }
    std::string outcome;
    try {
      DRLogList_v1(const_cast<QUMO::APIRequest*>(&request), &response);
      outcome = "answered";
    } catch (const std::bad_alloc&) {
      outcome = "out of memory";
    }
    // The ids are read after the exception has left the handler. Had the section not put them
    // back, the report would show 0 in place of 65534.
    return outcome + " " + std::to_string(geteuid()) + "/" +
           std::to_string(getegid());
  });
  EXPECT_EQ(report, "out of memory 65534/65534");
  // The fixture checks that no temporary file is left.
}

class ListMethodTest : public LogQueryTest {};

Json::Value JsonValue(const char* text) {
  Json::Value value;
  // EXPECT is used because ASSERT needs a function that returns nothing. A text that does not
  // parse marks the test as failed and the function still returns.
  EXPECT_TRUE(Json::Reader().parse(text, value)) << text;
  return value;
}

TEST_F(ListMethodTest, MistypedValuesAreRefusedWithoutALine) {
  for (const MistypedCase& c : kMistypedCases) {
    SCOPED_TRACE(CaseName(c));
    Json::Value params(Json::objectValue);
    params[c.param] = JsonValue(c.json);
    QUMO::APIRequest request(params);
    QUMO::APIResponse response;
    char* data = nullptr;
    size_t size = 0;
    // The stream grows a buffer in memory. |data| and |size| are valid once it is closed or
    // flushed, so fclose must come before they are read, and the buffer is the caller's to free.
    std::FILE* out = open_memstream(&data, &size);
    if (std::string(c.method) == "list") {
      DRLogList_v1(&request, &response);
    } else {
      static const StringBundle strings("common", "log", "tree", nullptr,
                                        nullptr, nullptr);
      ExportLog(request, &response, kRequestTime, out, strings);
    }
    std::fclose(out);
    EXPECT_EQ(std::string(data, size), "");
    free(data);
    // Output is still enabled, so the export refuses the value before it takes the output over.
    // That is why the error can be answered as JSON and the stream stays empty.
    EXPECT_TRUE(response.IsOutputEnabled());
    EXPECT_EQ(response.ToJson(),
              JsonValue(R"({"success":false,"error":{"code":1001}})"));
    // Takes the lines of all sources and not just those of dr_log.cpp, so a refusal may not be
    // logged from anywhere.
    EXPECT_TRUE(qumo::test::TakeSyslogLines().empty());
  }
}

// What "list" answers for |params|, called in-process.
Json::Value ListAnswerFor(const Json::Value& params) {
  QUMO::APIRequest request(params);
  QUMO::APIResponse response;
  DRLogList_v1(&request, &response);
  return response.ToJson();
}

// Values of another JSON type that "list" has always read, and reads as
// before: an integral number written as a fraction, a number or boolean
// where text is read, null for an absent parameter.
TEST_F(ListMethodTest, ValuesReadBeforeAreReadAsBefore) {
  // Each case is a request and the plain form it must be read as. Comparing two answers avoids
  // spelling out 25 records, and a change to the fixture's log leaves the cases as they are.
  const struct {
    const char* name;
    const char* given;
    const char* same_as;
  } cases[] = {
      {"whole fractions", R"({"offset":2.0,"limit":3e0})",
       R"({"offset":2,"limit":3})"},
      {"a number as the keyword", R"({"keyword":7})", R"({"keyword":"7"})"},
      {"a number as the levels", R"({"loglevel":3})", R"({"loglevel":"3"})"},
      {"a boolean as the direction", R"({"sort_dir":true,"limit":2})",
       R"({"sort_dir":"true","limit":2})"},
      {"nulls",
       R"({"offset":null,"limit":null,"datefrom":null,"keyword":null})",
       R"({})"},
      {"a date bound written as a fraction", R"({"dateto":1704081600.0})",
       R"({"dateto":1704081600})"},
      {"offset and limit below their floors", R"({"offset":-3,"limit":-9})",
       R"({})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json::Value answer = ListAnswerFor(JsonValue(c.given));
    // Without this check two equal error answers would pass as a match.
    EXPECT_EQ(answer["success"], true);
    EXPECT_EQ(answer, ListAnswerFor(JsonValue(c.same_as)));
  }
}

// "clear" leaves the log store's one record of the clear, which "list" then
// answers alone; a clear the store refuses is a failed write, logged with
// the error state, and every record stays. The store is called raised.
TEST_F(ListMethodTest, ClearLeavesTheStoresRecordOfTheClearOrFailsWhole) {
  QUMO::APIRequest request{Json::Value(Json::objectValue)};
  // The refused clear comes first, while the 25 records are there to be kept; after a successful
  // one the check would have nothing to show.
  fake_.FailCall("QUMOLogClean", 1, kInjected);
  QUMO::APIResponse refused;
  DRLogClear_v1(&request, &refused);
  EXPECT_EQ(refused.ToJson(),
            JsonValue(R"({"success":false,"error":{"code":1003}})"));
  EXPECT_EQ(qumo::test::ModuleLines("dr_log.cpp",
                                    qumo::test::OtherLines::kSectionLeftOut),
            std::vector<std::string>{
                "dr_log.cpp Failed to QUMOLogClean.[0x00FF log_store.c:42]"});
  EXPECT_EQ(fake_.log_records().size(), 25u);

  fake_.SetClearingAccount("carol");
  // Drops the calls made so far, the refused clear among them, so that calls()[0] below is the
  // clear that succeeds.
  fake_.ClearCalls();
  QUMO::APIResponse cleared;
  DRLogClear_v1(&request, &cleared);
  EXPECT_EQ(cleared.ToJson(), JsonValue(R"({"success":true,"data":null})"));
  // A clear makes one platform call; it does not look up the path or dump the log first.
  ASSERT_EQ(fake_.calls().size(), 1u);
  EXPECT_EQ(fake_.calls()[0].function, "QUMOLogClean");
  EXPECT_EQ(fake_.calls()[0].args, std::vector<std::string>{"9"});
  // Off root the process cannot raise itself to user 0, so the effective id is checked only in a
  // run as root.
  if (getuid() == 0) {
    EXPECT_EQ(fake_.calls()[0].euid, 0u);
  }
  QUMO::APIResponse listed;
  DRLogList_v1(&request, &listed);
  ASSERT_TRUE(listed.IsSuccess());
  EXPECT_EQ(listed.Data()["total"], 1);
  // The record the store leaves behind counts as a warning, so it appears in this count as well as
  // in the total.
  EXPECT_EQ(listed.Data()["warn_count"], 1);
  EXPECT_EQ(listed.Data()["log_list"][0]["user"], "carol");
  EXPECT_EQ(listed.Data()["log_list"][0]["event"], FakePlatform::kClearedEvent);
}

// The download ExportLog writes for |params| at the fixed request time.
std::string Export(const Json::Value& params) {
  char* data = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&data, &size);
  const QUMO::APIRequest request(params);
  QUMO::APIResponse response;
  static const StringBundle strings("common", "log", "tree", nullptr, nullptr,
                                    nullptr);
  ExportLog(request, &response, kRequestTime, out, strings);
  // Closing the stream brings |data| and |size| up to date; the text is then copied so that the
  // buffer can be freed.
  std::fclose(out);
  const std::string written(data, size);
  free(data);
  // A successful export has written the answer to the stream itself, so output is off and no
  // answer is set. Because of these checks the helper suits just the requests that must succeed.
  EXPECT_FALSE(response.IsOutputEnabled());
  EXPECT_FALSE(response.IsAnswered());
  return written;
}

// The file name gets the stamp and the extension from the export. The title is the key of a host
// text, which the fixture sets to "Disaster Recovery Log".
Json::Value ExportParams(const char* exporttype) {
  Json::Value params(Json::objectValue);
  params["exporttype"] = exporttype;
  params["filename"] = "drlog";
  params["title"] = "drlog_title";
  return params;
}

// The export fixture: three records appended out of time order, and the
// time zone fixed so that the request time reads 2024-06-15 12:30:45.
class ExportTest : public DrLogTest {
 protected:
  // The order of appending is 0, 2, 1 hours, so neither the log's order nor its reverse is the
  // expected bob, carol, alice. The comma in bob's event and the markup in carol's test the
  // escaping of the two formats.
  void SetUp() override {
    Append(1, Hour(0), "alice", "Backup started");
    Append(3, Hour(2), "bob", "Copy failed, retrying");
    Append(2, Hour(1), "carol", "Slow <link> & \"queue\"");
  }

  // As a member it is set before SetUp runs, so the times of the appended records are also written
  // in UTC, as the golden documents need.
  const ScopedTimeZone zone_{"UTC"};
};

const char kCsvDownload[] =
    "Content-Type: text/csv\r\n"
    "Content-Disposition:attachment; "
    "filename=\"drlog-2024-06-15-12-30-45.csv\"\r\n"
    "\r\n";

const char kHtmlDownload[] =
    "Content-Type: application/xxx\r\n"
    "Content-Disposition:attachment; "
    "filename=\"drlog-2024-06-15-12-30-45.html\"\r\n"
    "\r\n";
const char kHtmlStart[] =
    "<html><head>\n"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8;\">\n"
    "</head>\n"
    "<body>\n"
    "<center><h2> Disaster Recovery Log </h2></center>\n"
    "<table border=1 width=95%>\n";
// The export shows "Error", "Warning" and "Information" where the list has "err", "warn" and
// "info", newest first. The align attributes hold the keys of the column texts as they are, and
// the event must come out with <, >, & and quotes escaped.
const char kHtmlRows[] =
    "<tr><th>Level</th><th>Time</th><th>User</th><th>Event</th></tr>\n"
    "<tr><td align=\"logattr\" >Error</td>"
    "<td align=\"log_time\" >2024/01/01 02:00:00</td>"
    "<td align=\"log_account\" >bob</td>"
    "<td align=\"log_action\" >Copy failed, retrying</td></tr>"
    "<tr><td align=\"logattr\" >Warning</td>"
    "<td align=\"log_time\" >2024/01/01 01:00:00</td>"
    "<td align=\"log_account\" >carol</td>"
    "<td align=\"log_action\" >Slow &lt;link&gt; &amp; &quot;queue&quot;</td>"
    "</tr>"
    "<tr><td align=\"logattr\" >Information</td>"
    "<td align=\"log_time\" >2024/01/01 00:00:00</td>"
    "<td align=\"log_account\" >alice</td>"
    "<td align=\"log_action\" >Backup started</td></tr>";
const char kHtmlEnd[] = "</table></body></html>";

TEST_F(ExportTest, WritesTheGoldenDownloads) {
  EXPECT_EQ(Export(ExportParams("csv")),
            std::string(kCsvDownload) + kCsvDocument);
  EXPECT_EQ(Export(ExportParams("html")),
            std::string(kHtmlDownload) + kHtmlStart + kHtmlRows + kHtmlEnd);
  EXPECT_EQ(qumo::test::ModuleLines("dr_log.cpp",
                                    qumo::test::OtherLines::kSectionLeftOut),
            std::vector<std::string>());
}

TEST_F(DrLogTest, ExportOfAnEmptyLogWritesTheTitleOnly) {
  // DrLogTest does not fix the time zone, so the test does it here; otherwise the stamp in the
  // file name would follow the zone of the machine.
  const ScopedTimeZone zone("UTC");
  EXPECT_EQ(Export(ExportParams("csv")),
            std::string(kCsvDownload) + "Disaster Recovery Log\r\n");
  // With no records the table has no heading row either: the start is followed directly by the
  // end.
  EXPECT_EQ(Export(ExportParams("html")),
            std::string(kHtmlDownload) + kHtmlStart + kHtmlEnd);
}

TEST_F(ExportTest, OnlyCsvInSmallLettersSelectsCsv) {
  struct TypeCase {
    const char* name;
    Json::Value exporttype;  // null: the parameter is not sent
    bool csv;
  };
  const std::vector<TypeCase> cases = {
      {"csv", "csv", true},
      {"CSV", "CSV", false},
      {"html", "html", false},
      {"empty", "", false},
      {"absent", Json::Value(), false},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Json::Value params = ExportParams("");
    // The parameter is taken out again so that the case without a value really sends none, rather
    // than an empty text.
    params.removeMember("exporttype");
    if (!c.exporttype.isNull()) params["exporttype"] = c.exporttype;
    EXPECT_EQ(Export(params), c.csv ? std::string(kCsvDownload) + kCsvDocument
                                    : std::string(kHtmlDownload) + kHtmlStart +
                                          kHtmlRows + kHtmlEnd);
  }
}

TEST_F(ExportTest, FileNameIsPercentEncodedSoTheHeaderStaysWhole) {
  struct NameCase {
    const char* name;
    Json::Value filename;  // null: the parameter is not sent
    std::string encoded;
  };
  // CR and LF become %0D%0A, so a name cannot begin a header line of its own, and an encoded quote
  // cannot end the quoted name. Beyond ASCII each byte is encoded by itself: "ö" is C3 B6 and
  // gives %C3%B6. An absent name leaves just the stamp.
  const std::vector<NameCase> cases = {
      {"absent", Json::Value(), ""},
      {"spaces", "my drlog", "my%20drlog"},
      {"double quotes", "say \"hi\"", "say%20%22hi%22"},
      {"CR LF", "a\r\nContent-Type: text/plain",
       "a%0D%0AContent-Type%3A%20text%2Fplain"},
      {"slash", "../etc/x", "..%2Fetc%2Fx"},
      {"non-ASCII", "Größe", "Gr%C3%B6%C3%9Fe"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    Json::Value params = ExportParams("html");
    params.removeMember("filename");
    if (!c.filename.isNull()) params["filename"] = c.filename;
    const std::string written = Export(params);
    const std::string header =
        "Content-Type: application/xxx\r\n"
        "Content-Disposition:attachment; filename=\"" +
        c.encoded + "-2024-06-15-12-30-45.html\"\r\n\r\n";
    // Header and body are compared separately, so a wrong name shows in the first check and a body
    // that starts too early or late in the second.
    EXPECT_EQ(written.substr(0, header.size()), header);
    EXPECT_EQ(written.substr(header.size()),
              std::string(kHtmlStart) + kHtmlRows + kHtmlEnd);
  }
}

TEST_F(ExportTest, StampIsTheLocalTimeOfTheRequest) {
  // In a POSIX zone text the sign counts against the usual sense, so "XST-2" is two hours ahead of
  // UTC and 12:30:45 becomes 14:30:45. The records were already written in UTC by SetUp.
  const ScopedTimeZone zone("XST-2");
  const std::string written = Export(ExportParams("csv"));
  EXPECT_NE(written.find("filename=\"drlog-2024-06-15-14-30-45.csv\"\r\n"),
            std::string::npos)
      << written;
}

TEST_F(ExportTest, PagingAndOrderParametersChangeNothing) {
  Json::Value params = ExportParams("csv");
  // If they were obeyed, offset and limit would leave one of the three records, and the sort by
  // user would put alice first. The golden document has neither effect.
  params["offset"] = 1;
  params["limit"] = 1;
  params["sort_dir"] = "ASC";
  params["sort_by"] = "user";
  EXPECT_EQ(Export(params), std::string(kCsvDownload) + kCsvDocument);
}

TEST_F(ExportTest, FiltersTheRecordsLikeList) {
  struct ExportFilterCase {
    const char* name;
    const char* param;
    Json::Value value;
    std::vector<std::string> users;
  };
  // The users are in the order of the export, newest first. The bounds are sent as 64-bit numbers
  // because kJan2040 does not fit a signed 32-bit one.
  const std::vector<ExportFilterCase> cases = {
      {"level", "loglevel", "3", {"bob"}},
      {"keyword", "keyword", "CAROL", {"carol"}},
      {"lower date bound", "datefrom", Json::Int64(Hour(1)), {"bob", "carol"}},
      {"upper date bound", "dateto", Json::Int64(Hour(1)), {"carol", "alice"}},
      {"upper date bound after 2038",
       "dateto",
       Json::Int64(kJan2040),
       {"bob", "carol", "alice"}},
  };
  for (const ExportFilterCase& c : cases) {
    SCOPED_TRACE(c.name);
    Json::Value params = ExportParams("csv");
    params[c.param] = c.value;
    const std::string written = Export(params);
    // The fixture's users hold no commas: the user is the third field.
    const std::regex data_line("\r\n[A-Za-z]+,[0-9][^,]*,([^,]+),");
    std::vector<std::string> users;
    // The pattern wants a digit at the start of the second field, which passes over the title and
    // the column headings. A match ends at the comma after the user, so the line break before the
    // next row is still there for the next match.
    for (std::sregex_iterator it(written.begin(), written.end(), data_line),
         end;
         it != end; ++it) {
      users.push_back((*it)[1]);
    }
    EXPECT_EQ(users, c.users);
  }
}

// The export's download to a full disk and to a pipe nobody reads: the
// failed write is logged and answered as an error after the output was
// taken over, which the host takes for a broken download.
TEST_F(ExportTest, AFailedWriteIsLoggedAndAnsweredAsAFailure) {
  const struct {
    const char* name;
    const char* line;
    bool pipe;
  } cases[] = {
      {"full disk",
       "dr_log.cpp Failed to fflush the download.[No space left on device]",
       false},
      {"closed pipe", "dr_log.cpp Failed to fflush the download.[Broken pipe]",
       true},
  };
  static const StringBundle strings("common", "log", "tree", nullptr, nullptr,
                                    nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::FILE* out = nullptr;
    if (c.pipe) {
      int ends[2];
      ASSERT_EQ(pipe(ends), 0);
      // With the reading end closed, a write to the other end fails with "Broken pipe" and raises
      // SIGPIPE.
      close(ends[0]);
      out = fdopen(ends[1], "w");
    } else {
      // This device opens normally and refuses what is written to it with "No space left on
      // device", so the failure comes at the write and not at the open.
      out = std::fopen("/dev/full", "w");
    }
    ASSERT_NE(out, nullptr);
    const QUMO::APIRequest request(ExportParams("csv"));
    QUMO::APIResponse response;
    // Under the default action SIGPIPE would end the test process. That the test goes on shows
    // that ExportLog deals with the signal itself; the earlier handler is put back right after the
    // call.
    const sighandler_t saved = signal(SIGPIPE, SIG_DFL);
    ExportLog(request, &response, kRequestTime, out, strings);
    signal(SIGPIPE, saved);
    std::fclose(out);
    // A failed write differs from a successful export in the answer: output is off in both, but
    // here an error is set as well, with the same code 1003 as a refused clear.
    EXPECT_FALSE(response.IsOutputEnabled());
    EXPECT_TRUE(response.IsAnswered());
    EXPECT_FALSE(response.IsSuccess());
    EXPECT_EQ(response.ErrorCode(), 1003);
    // Off root the privileged section adds its own lines.
    EXPECT_EQ(qumo::test::ModuleLines("dr_log.cpp",
                                      qumo::test::OtherLines::kSectionLeftOut),
              std::vector<std::string>{c.line});
  }
}

}  // namespace
}  // namespace dr
