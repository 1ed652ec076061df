// The log histogram: the store's count by time and level, and the view of
// it that qumo-views serves, checked against the log store's own table.
#include <gtest/gtest.h>
#include <json/json.h>
#include <pwd.h>
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "qumo_appliance.h"
#include "qumo_log.h"
#include "tests/support/run_program.h"
#include "tests/support/state_root.h"

namespace {

// 2022-01-01 00:00:00 UTC, and five years of 365 days and one leap day.
constexpr long long kStart = 1640995200;
// 1826 days, or 157766400 seconds. The range starts at kStart and its last second is kStart +
// kFiveYears - 1, since the bounds passed to the store and the view are inclusive.
constexpr long long kFiveYears = (5 * 365 + 1) * 86400LL;

using LevelCounts = std::array<long long, 3>;

// Fills a log with 3000 scattered records and seven records around one minute, then gives the
// tests two independent ways to count them: StoreCounts asks the SQLite table directly, while View
// runs the program and parses what it prints. A test compares one of these with the answer under
// test.
class LogHistogramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string lines;
    // Spread over five years by a fixed sequence, with every level.
    unsigned long long state = 12345;
    // The generator is plain unsigned 64-bit arithmetic that wraps around by definition, so every
    // run of the tests imports the same records and a failing bucket can be reproduced.
    for (int i = 0; i < 3000; ++i) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      // Time and level come from different bits of the state. The remainder keeps the time between
      // kStart and kStart + kFiveYears - 1, so no scattered record lies before kStart.
      const long long when =
          kStart + static_cast<long long>((state >> 20) % kFiveYears);
      // One record is a line of four fields divided by tabs: level, time, user and text. The level
      // is 1 plus a remainder of 0 to 2, so it lies between 1 and 3.
      lines += std::to_string(1 + (state >> 7) % 3) + "\t" +
               std::to_string(when) + "\tuser" + std::to_string(i % 7) +
               "\tevent " + std::to_string(i) + "\n";
    }
    // A busy minute at the start, with records on its edges and beside.
    for (long long when : {kStart - 1, kStart, kStart, kStart + 1, kStart + 2,
                           kStart + 59, kStart + 60}) {
      lines += "2\t" + std::to_string(when) + "\tedge\tat the edge\n";
    }
    // The stream reads the string's own memory, so lines must stay alive and unchanged until the
    // import is done and the stream is closed.
    FILE* input = fmemopen(lines.data(), lines.size(), "r");
    ASSERT_GT(QUMOLogImport(QUMO_LOG_KIND_DR, input, nullptr), 0);
    fclose(input);
  }

  // The records of each level in [from, to], counted in the store's table.
  LevelCounts StoreCounts(long long from, long long to, unsigned levels) {
    sqlite3* db = nullptr;
    // The checks here are EXPECT, as gtest's ASSERT macros return without a value and cannot be
    // used in a function that returns one. The database is opened read-only, so counting cannot
    // alter what the next count sees.
    EXPECT_EQ(sqlite3_open_v2(root_.Path("var/log/qumolog/drlog.db").c_str(),
                              &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT level, count(*) FROM records WHERE "
                                 "time >= ?1 AND time <= ?2 GROUP BY level",
                                 -1, &count, nullptr),
              SQLITE_OK);
    sqlite3_bind_int64(count, 1, from);
    sqlite3_bind_int64(count, 2, to);
    LevelCounts counts = {};
    // GROUP BY gives one row for a level that has records and no row for one that has none. The
    // zeros set above are therefore the answer for an empty level.
    while (sqlite3_step(count) == SQLITE_ROW) {
      const long long level = sqlite3_column_int64(count, 0);
      // Bit n of the mask stands for level n, so bit 0 is unused: 0b1110 takes levels 1 to 3 and
      // 0b0100 takes level 2 alone. Levels outside the mask stay at 0, and the array index is the
      // level less one.
      if (levels & (1u << level))
        counts[level - 1] = sqlite3_column_int64(count, 1);
    }
    // The statement must be finalized first, because sqlite3_close refuses to close a connection
    // that still has one.
    sqlite3_finalize(count);
    sqlite3_close(db);
    return counts;
  }

  qumo::test::ProgramResult Cgi(const std::string& query) {
    qumo::test::ProgramRun run;
    run.args = {QUMO_VIEWS_PROGRAM};
    // The program gets the same state root the test imported into, so both sides count the same
    // store. The fixed TZ is what makes the local times and the zone in the answer predictable.
    run.env = {{"QUMO_ROOT", root_.path()},
               {"TZ", "UTC0"},
               {"GATEWAY_INTERFACE", "CGI/1.1"},
               {"SCRIPT_NAME", "/appliance/histogram.cgi"},
               {"QUERY_STRING", query},
               {"REQUEST_METHOD", "GET"}};
    return qumo::test::RunProgram(run);
  }

  // The view's JSON, after its CGI header; null when the status is not
  // |status|.
  Json::Value View(const std::string& query,
                   const std::string& status = "200 OK") {
    const qumo::test::ProgramResult result = Cgi(query);
    // A refused request also ends with exit status 0; the refusal is told by the Status line and
    // the JSON body, not by the process.
    EXPECT_EQ(result.exit_status, 0) << result.err;
    const size_t body = result.out.find("\r\n\r\n");
    // Searching backwards from position 0 can match only at the very start, so this tests that the
    // output begins with the expected status line.
    EXPECT_EQ(result.out.rfind("Status: " + status + "\r\n", 0), 0u)
        << query << ": " << result.out;
    Json::Value view;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(result.out.substr(body + 4), view)) << result.out;
    return view;
  }

  qumo::test::ScopedStateRoot root_;
};

TEST_F(LogHistogramTest, StoreCountsEachBucketAndLevelAsTheTableHoldsThem) {
  const struct {
    const char* label;
    long long from, to, width;
    unsigned levels;
  } cases[] = {
      {"one minute by two seconds", kStart, kStart + 59, 2, 0b1110},
      {"one minute by one second, warnings", kStart, kStart + 59, 1, 0b0100},
      {"five years by 37 days", kStart, kStart + kFiveYears - 1, 37 * 86400,
       0b1110},
      {"a second", kStart, kStart, 1, 0b1110},
      {"an uneven last bucket", kStart - 1, kStart + 60, 7, 0b1010},
  };
  for (const auto& c : cases) {
    // Both ends are inclusive, hence the 1 added. The minute by two seconds gives 59 / 2 + 1 = 30
    // buckets; the uneven case covers 62 seconds by 7 and gives 61 / 7 + 1 = 9, the last holding 6
    // seconds.
    const long long buckets = (c.to - c.from) / c.width + 1;
    // Filled with -1, which no count can be, so a slot the call leaves unwritten fails the
    // comparison. Levels outside the mask must be written as 0 too, since StoreCounts answers 0
    // for them.
    std::vector<long long> counts(3 * buckets, -1);
    ASSERT_EQ(QUMOLogCountByTime(QUMO_LOG_KIND_DR, c.from, c.to, c.width,
                                 c.levels, counts.data()),
              0)
        << c.label;
    for (long long b = 0; b < buckets; ++b) {
      const long long start = c.from + b * c.width;
      // A bucket ends one second before the next starts, so no record is counted twice. The last
      // one is cut at the end of the range: 37-day buckets over 1826 days leave 13 days for the
      // fiftieth.
      const LevelCounts want =
          StoreCounts(start, std::min(c.to, start + c.width - 1), c.levels);
      for (int level = 0; level < 3; ++level) {
        EXPECT_EQ(counts[3 * b + level], want[level])
            << c.label << ", bucket " << b << ", level " << level + 1;
      }
    }
  }
  // The edges themselves: kStart holds two warnings, kStart - 1 and
  // kStart + 60 lie outside the minute.
  std::vector<long long> minute(3 * 60);
  ASSERT_EQ(QUMOLogCountByTime(QUMO_LOG_KIND_DR, kStart, kStart + 59, 1, 0b0100,
                               minute.data()),
            0);
  // Three slots belong to a bucket, one for each level, and slot 1 of the three is level 2. The
  // second kStart + 59 is bucket 59, so its warnings are in slot 178 of 180.
  EXPECT_EQ(minute[3 * 0 + 1], 2);
  EXPECT_EQ(minute[3 * 59 + 1], 1);
}

TEST_F(LogHistogramTest, StoreRefusesBadRangesAndAnswersTheSpan) {
  // Room for the largest answer the call accepts, 1000 buckets of three levels. The refused row
  // from 0 to 1000 by one second would need 1001 buckets.
  std::vector<long long> counts(3 * 1000);
  // Each row breaks one rule. The last asks for just two buckets, so its refusal can come from the
  // bound 2^39 and not from the number of buckets.
  const struct {
    const char* label;
    long long from, to, width;
  } refused[] = {
      {"from after to", 10, 9, 1},
      {"no width", 0, 9, 0},
      {"more than 1000 buckets", 0, 1000, 1},
      {"beyond the times of records", 0, 1LL << 39, 1LL << 39},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(QUMOLogCountByTime(QUMO_LOG_KIND_DR, c.from, c.to, c.width,
                                 0b1110, counts.data()),
              -1)
        << c.label;
  }
  long long first = 0;
  long long last = 0;
  ASSERT_EQ(QUMOLogTimeSpan(QUMO_LOG_KIND_DR, &first, &last), 0);
  EXPECT_EQ(first, kStart - 1);
  const auto total = [](const LevelCounts& level) {
    return level[0] + level[1] + level[2];
  };
  // The last time is checked from both sides: the table has a record at that second and none in
  // the seconds after it.
  EXPECT_GT(total(StoreCounts(last, last, 0b1110)), 0);
  EXPECT_EQ(total(StoreCounts(last + 1, 1LL << 38, 0b1110)), 0);
  EXPECT_EQ(QUMOLogClean(QUMO_LOG_KIND_DR), 0);
  ASSERT_EQ(QUMOLogTimeSpan(QUMO_LOG_KIND_DR, &first, &last), 0);
  EXPECT_EQ(first, last);  // the record of the clear
}

TEST_F(LogHistogramTest, ViewCutsThePeriodIntoAboutFiftyBuckets) {
  // The expected width is the period divided by the wanted buckets, rounded up: 60 seconds over 50
  // gives 2 and so 30 buckets, and 157766400 seconds over 50 gives exactly 3155328. With
  // buckets=10, 100 seconds give a width of 10.
  const struct {
    const char* label;
    std::string query;
    long long from, to, width, buckets;
    unsigned levels;
  } cases[] = {
      {"one minute",
       "from=" + std::to_string(kStart) + "&to=" + std::to_string(kStart + 59),
       kStart, kStart + 59, 2, 30, 0b1110},
      {"five years",
       "from=" + std::to_string(kStart) + "&to=" +
           std::to_string(kStart + kFiveYears - 1) + "&loglevel=\"1,3\"",
       kStart, kStart + kFiveYears - 1, 3155328, 50, 0b1010},
      {"ten buckets of one level",
       "from=" + std::to_string(kStart) + "&to=" + std::to_string(kStart + 99) +
           "&buckets=10&loglevel=2",
       kStart, kStart + 99, 10, 10, 0b0100},
  };
  for (const auto& c : cases) {
    const Json::Value view = View(c.query);
    EXPECT_EQ(view["from"].asInt64(), c.from) << c.label;
    EXPECT_EQ(view["to"].asInt64(), c.to) << c.label;
    EXPECT_EQ(view["width"].asInt64(), c.width) << c.label;
    ASSERT_EQ(view["buckets"].size(), c.buckets) << c.label;
    const Json::Value& first = view["buckets"][0];
    const Json::Value& last =
        view["buckets"][static_cast<Json::ArrayIndex>(c.buckets - 1)];
    EXPECT_EQ(first["from"].asInt64(), c.from) << c.label;
    EXPECT_EQ(first["fromLocal"].asString(), "2022-01-01 00:00:00") << c.label;
    EXPECT_EQ(view["zone"].asString(), "UTC0") << c.label;
    EXPECT_EQ(last["to"].asInt64(), c.to) << c.label;
    // Holds the second at which the next bucket must start. Together with the checks of the first
    // start and the last end, it proves that the buckets cover the period without a gap or an
    // overlap.
    long long next = c.from;
    for (const Json::Value& bucket : view["buckets"]) {
      EXPECT_EQ(bucket["from"].asInt64(), next) << c.label;
      next = bucket["to"].asInt64() + 1;
      const LevelCounts want = StoreCounts(bucket["from"].asInt64(),
                                           bucket["to"].asInt64(), c.levels);
      EXPECT_EQ(bucket["info"].asInt64(), want[0]) << c.label;
      EXPECT_EQ(bucket["warn"].asInt64(), want[1]) << c.label;
      EXPECT_EQ(bucket["error"].asInt64(), want[2]) << c.label;
    }
  }
}

TEST_F(LogHistogramTest, ViewWithoutAPeriodSpansTheRecords) {
  const Json::Value all = View("");
  long long first = 0;
  long long last = 0;
  ASSERT_EQ(QUMOLogTimeSpan(QUMO_LOG_KIND_DR, &first, &last), 0);
  EXPECT_EQ(all["from"].asInt64(), first);
  EXPECT_EQ(all["to"].asInt64(), last);
  EXPECT_EQ(all["buckets"].size(), 50u);
  long long total = 0;
  for (const Json::Value& bucket : all["buckets"]) {
    total += bucket["info"].asInt64() + bucket["warn"].asInt64() +
             bucket["error"].asInt64();
  }
  // The 3000 scattered records and the seven at the edges. A record at the first or last second
  // that fell out of its bucket would lower the sum.
  EXPECT_EQ(total, 3007);

  // One bound past the records: the period is that second.
  const Json::Value after = View("from=" + std::to_string(last + 100));
  EXPECT_EQ(after["from"].asInt64(), last + 100);
  EXPECT_EQ(after["to"].asInt64(), last + 100);
  EXPECT_EQ(after["buckets"].size(), 1u);
}

TEST_F(LogHistogramTest, ViewRefusesWhatIsNoNumber) {
  // The limits are tried just past their ends: 0 and 1001 buckets, and 2^39 as a time. Texts that
  // merely start with a number, such as 1.5 or 1 OR 1=1, are refused as a whole.
  for (const char* query :
       {"from=\"yesterday\"", "from=10&to=9", "buckets=0", "buckets=1001",
        "from=1.5", "loglevel=\"1,4\"", "loglevel=\"\"", "loglevel=\"1;2\"",
        "to=549755813888", "from=1 OR 1=1"}) {
    const Json::Value view = View(query, "400 Bad Request");
    EXPECT_TRUE(view["error"].isString()) << query;
  }
}

TEST_F(LogHistogramTest, ViewOfAnEmptyLogHasNoBuckets) {
  ASSERT_EQ(remove(root_.Path("var/log/qumolog/drlog.db").c_str()), 0);
  // SQLite may keep these two files beside the database. They need not exist, so the results of
  // removing them are not checked, unlike that of the database itself.
  remove(root_.Path("var/log/qumolog/drlog.db-wal").c_str());
  remove(root_.Path("var/log/qumolog/drlog.db-shm").c_str());
  const Json::Value view = View("");
  EXPECT_TRUE(view["from"].isNull());
  EXPECT_EQ(view["buckets"].size(), 0u);
  // A given period is still cut into buckets when there is no store: 60 seconds make 30 buckets of
  // zeros, whereas a request without a period has no range to cut.
  const Json::Value minute = View("from=60&to=119");
  EXPECT_EQ(minute["buckets"].size(), 30u);
  EXPECT_EQ(minute["buckets"][0]["info"].asInt64(), 0);
}

// As root, the view counts only a log store of the root's own: a store
// that the account nobody planted (its file, or the directory it lies in)
// is refused, not read.
TEST_F(LogHistogramTest, ViewRefusesALogStoreAnotherAccountPlanted) {
  if (geteuid() != 0)
    GTEST_SKIP() << "the attacker's files need root to be made as nobody's";
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no account nobody";
  const std::string store = root_.Path("var/log/qumolog/drlog.db");
  for (const char* planted : {"the store's file", "its directory"}) {
    SCOPED_TRACE(planted);
    // The comparison goes through std::string because comparing two char pointers would compare
    // addresses, not texts.
    const std::string path = std::string(planted) == "its directory"
                                 ? root_.Path("var/log/qumolog")
                                 : store;
    ASSERT_EQ(chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    const Json::Value view = View(
        "from=" + std::to_string(kStart) + "&to=" + std::to_string(kStart + 59),
        "500 Internal Server Error");
    EXPECT_NE(view["error"].asString().find("cannot count the records"),
              std::string::npos)
        << view;
    EXPECT_FALSE(view.isMember("buckets"));
    // Ownership goes back to root before the next round, so that the second round tests the
    // directory alone and the request after the loop finds a store it accepts.
    ASSERT_EQ(chown(path.c_str(), 0, 0), 0);
  }
  EXPECT_EQ(View("from=" + std::to_string(kStart) +
                 "&to=" + std::to_string(kStart + 59))["buckets"]
                .size(),
            30u);
}

}  // namespace
