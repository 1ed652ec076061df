// The retention engine, QUMORetentionPlanKeep: named cases around time
// zones, calendars, the oldest snapshot and the empty policy, and a model of
// the rules on random snapshot sets, counted by the C library against the
// engine's date library.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "nubc.h"
#include "qumo_appliance.h"
#include "retention_rules.h"
#include "tests/standin/test_helpers.h"
#include "tests/support/scoped_env.h"

namespace {

constexpr char kCet[] = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr char kAest[] = "AEST-10AEDT,M10.1.0,M4.1.0/3";
constexpr char kEst[] = "EST5EDT,M3.2.0,M11.1.0";

using qumo::test::Utc;

// "recently+hourly" for the bits of |rules|; "-" for none.
std::string RuleText(unsigned rules) {
  std::string text;
  for (const auto& rule : qumo::common::kRetentionRuleNames) {
    if (rules & rule.bit) {
      text += (text.empty() ? "" : "+") + std::string(rule.name);
    }
  }
  return text.empty() ? "-" : text;
}

// The rules of each snapshot, after the engine answered |result|.
std::vector<std::string> Plan(const std::vector<time_t>& times,
                              const QUMORetentionCounts& counts,
                              const char* zone, int result = 0) {
  std::vector<unsigned> rules(times.size(), 0xFFFF);
  EXPECT_EQ(QUMORetentionPlanKeep(times.data(), times.size(), &counts, zone,
                                  rules.data()),
            result)
      << zone;
  std::vector<std::string> texts;
  for (unsigned r : rules) texts.push_back(RuleText(r));
  return texts;
}

QUMORetentionCounts Counts(long long recently, long long hourly,
                           long long daily, long long weekly, long long monthly,
                           long long yearly) {
  return {recently, hourly, daily, weekly, monthly, yearly};
}

constexpr char kBerlin[] = "Europe/Berlin";
constexpr char kSydney[] = "Australia/Sydney";
constexpr char kTokyo[] = "Asia/Tokyo";
constexpr char kNewYork[] = "America/New_York";

// Each case is counted in a POSIX TZ text and in the zone name of the same
// rules: both must give the same marks.
TEST(RetentionPlanTest, NamedCases) {
  const struct {
    const char* label;
    std::vector<const char*> zones;
    QUMORetentionCounts counts;
    std::vector<time_t> times;  // newest first
    std::vector<std::string> rules;
  } cases[] = {
      {"CET, the repeated hour of the autumn change is one hour",
       {kCet, kBerlin},
       Counts(0, 3, 0, 0, 0, 0),
       {Utc(2023, 10, 29, 2, 15), Utc(2023, 10, 29, 1, 45),
        Utc(2023, 10, 29, 1, 15), Utc(2023, 10, 29, 0, 45),
        Utc(2023, 10, 29, 0, 15), Utc(2023, 10, 28, 23, 30)},
       {"hourly", "hourly", "-", "-", "-", "hourly"}},
      {"CET, the skipped hour of the spring change takes no period",
       {kCet, kBerlin},
       Counts(0, 2, 1, 0, 0, 0),
       {Utc(2023, 3, 26, 1, 30), Utc(2023, 3, 26, 0, 59),
        Utc(2023, 3, 26, 0, 30)},
       {"hourly+daily", "hourly", "-"}},
      {"AEST, the repeated hour of the April change is one hour",
       {kAest, kSydney},
       Counts(0, 2, 1, 0, 0, 0),
       {Utc(2023, 4, 1, 17, 20), Utc(2023, 4, 1, 16, 50),
        Utc(2023, 4, 1, 16, 20), Utc(2023, 4, 1, 15, 50),
        Utc(2023, 4, 1, 15, 20)},
       {"hourly+daily", "hourly", "-", "-", "-"}},
      {"AEST, the skipped hour of the October change",
       {kAest, kSydney},
       Counts(0, 3, 0, 0, 0, 0),
       {Utc(2023, 9, 30, 16, 30), Utc(2023, 9, 30, 15, 45),
        Utc(2023, 9, 30, 15, 30), Utc(2023, 9, 30, 14, 30)},
       {"hourly", "hourly", "-", "hourly"}},
      {"midnight east of UTC: two local days",
       {"JST-9", kTokyo},
       Counts(0, 0, 2, 0, 0, 0),
       {Utc(2023, 5, 10, 15, 1), Utc(2023, 5, 10, 14, 59),
        Utc(2023, 5, 10, 14, 30)},
       {"daily", "daily", "-"}},
      {"midnight east of UTC, counted in UTC: one day, and the oldest",
       {"UTC0", "UTC"},
       Counts(0, 0, 2, 0, 0, 0),
       {Utc(2023, 5, 10, 15, 1), Utc(2023, 5, 10, 14, 59),
        Utc(2023, 5, 10, 14, 30)},
       {"daily", "-", "oldest daily"}},
      {"midnight west of UTC: two local days",
       {kEst, kNewYork},
       Counts(0, 0, 2, 0, 0, 0),
       {Utc(2023, 1, 11, 5, 1), Utc(2023, 1, 11, 4, 59),
        Utc(2023, 1, 11, 4, 30)},
       {"daily", "daily", "-"}},
      {"new year east of UTC",
       {"JST-9", kTokyo},
       Counts(0, 0, 0, 0, 2, 2),
       {Utc(2022, 12, 31, 15, 1), Utc(2022, 12, 31, 14, 59),
        Utc(2022, 12, 31, 14, 0)},
       {"monthly+yearly", "monthly+yearly", "-"}},
      {"new year east of UTC, counted in UTC",
       {"UTC0", "Etc/UTC"},
       Counts(0, 0, 0, 0, 2, 2),
       {Utc(2022, 12, 31, 15, 1), Utc(2022, 12, 31, 14, 59),
        Utc(2022, 12, 31, 14, 0)},
       {"monthly+yearly", "-", "oldest monthly+oldest yearly"}},
      {"new year west of UTC",
       {kEst, kNewYork},
       Counts(0, 0, 0, 0, 2, 2),
       {Utc(2023, 1, 1, 5, 1), Utc(2023, 1, 1, 4, 59), Utc(2023, 1, 1, 4, 0)},
       {"monthly+yearly", "monthly+yearly", "-"}},
      {"ISO week 53 of 2020 spans the new year; weeks start on Monday",
       {"UTC0", "UTC"},
       Counts(0, 0, 0, 3, 0, 0),
       {Utc(2021, 1, 4, 12, 0), Utc(2021, 1, 3, 12, 0),
        Utc(2020, 12, 28, 12, 0), Utc(2020, 12, 27, 12, 0)},
       {"weekly", "weekly", "-", "weekly"}},
      {"more periods asked for than exist: the oldest stays too",
       {"UTC0"},
       Counts(100, 0, 100, 0, 0, 0),
       {Utc(2023, 6, 3, 12, 0), Utc(2023, 6, 3, 8, 0), Utc(2023, 6, 2, 12, 0),
        Utc(2023, 6, 1, 23, 0), Utc(2023, 6, 1, 1, 0)},
       {"recently+daily", "recently", "recently+daily", "recently+daily",
        "recently+oldest daily"}},
      {"recently keeps the newest, equal times in the given order",
       {"UTC0"},
       Counts(2, 0, 1, 0, 0, 0),
       {Utc(2023, 6, 3, 12, 0), Utc(2023, 6, 3, 12, 0), Utc(2023, 6, 3, 11, 0)},
       {"recently+daily", "recently", "-"}},
      {"no snapshots", {kCet}, Counts(5, 5, 5, 5, 5, 5), {}, {}},
  };
  for (const auto& c : cases) {
    for (const char* zone : c.zones) {
      EXPECT_EQ(Plan(c.times, c.counts, zone), c.rules)
          << c.label << ", " << zone;
    }
  }
}

// A periodic rule whose count the periods holding snapshots leave unused
// keeps the oldest snapshot too, unless that is the newest of its period
// already; a count that is used up does not.
TEST(RetentionPlanTest, AnUnusedCountKeepsTheOldestSnapshot) {
  const struct {
    const char* label;
    QUMORetentionCounts counts;
    std::vector<time_t> times;  // newest first
    std::vector<std::string> rules;
  } cases[] = {
      {"ten years asked for, three years of monthly snapshots",
       Counts(0, 0, 0, 0, 0, 10),
       {Utc(2016, 1, 1, 0, 0), Utc(2015, 12, 1, 0, 0), Utc(2015, 6, 1, 0, 0),
        Utc(2015, 1, 1, 0, 0), Utc(2014, 12, 1, 0, 0), Utc(2014, 1, 1, 0, 0)},
       {"yearly", "yearly", "-", "-", "yearly", "oldest yearly"}},
      {"as many years asked for as there are: nothing more",
       Counts(0, 0, 0, 0, 0, 3),
       {Utc(2016, 1, 1, 0, 0), Utc(2015, 12, 1, 0, 0), Utc(2015, 6, 1, 0, 0),
        Utc(2015, 1, 1, 0, 0), Utc(2014, 12, 1, 0, 0), Utc(2014, 1, 1, 0, 0)},
       {"yearly", "yearly", "-", "-", "yearly", "-"}},
      {"the oldest alone in its period is kept as such, not as the oldest",
       Counts(0, 0, 5, 0, 0, 0),
       {Utc(2023, 6, 3, 12, 0), Utc(2023, 6, 3, 6, 0), Utc(2023, 6, 2, 12, 0)},
       {"daily", "-", "daily"}},
      {"a single snapshot",
       Counts(0, 2, 0, 0, 0, 0),
       {Utc(2023, 6, 3, 12, 0)},
       {"hourly"}},
      {"several rules leave counts unused",
       Counts(0, 24, 7, 0, 0, 0),
       {Utc(2023, 6, 3, 12, 0), Utc(2023, 6, 3, 12, 30),
        Utc(2023, 6, 3, 11, 10)},
       {"hourly+daily", "-", "hourly+oldest daily"}},
  };
  for (const auto& c : cases) {
    std::vector<time_t> times = c.times;
    std::sort(times.rbegin(), times.rend());
    EXPECT_EQ(Plan(times, c.counts, "UTC0"), c.rules) << c.label;
  }
}

// A policy that keeps no snapshot at all is told apart, so that no caller
// takes it for an order to remove every snapshot.
TEST(RetentionPlanTest, APolicyThatKeepsNothingIsAnsweredAsSuch) {
  const std::vector<time_t> times = {Utc(2023, 6, 1, 12, 0),
                                     Utc(2023, 5, 1, 12, 0)};
  for (const QUMORetentionCounts& counts :
       {Counts(0, 0, 0, 0, 0, 0), Counts(-1, -5, -1, -1, -1, -1),
        Counts(0, -1, 0, 0, 0, LLONG_MIN)}) {
    EXPECT_EQ(Plan(times, counts, kCet, 1),
              (std::vector<std::string>{"-", "-"}));
    EXPECT_EQ(Plan({}, counts, kCet, 1), std::vector<std::string>{});
  }
  EXPECT_EQ(Plan(times, Counts(0, 0, 0, 0, 0, 1), kCet),
            (std::vector<std::string>{"yearly", "-"}))
      << "one count above 0 is a policy";
}

TEST(RetentionPlanTest, RefusesTimesThatAreNotNewestFirst) {
  const time_t times[] = {Utc(2023, 1, 1, 0, 0), Utc(2023, 1, 2, 0, 0)};
  const QUMORetentionCounts counts = Counts(1, 1, 1, 1, 1, 1);
  unsigned rules[2] = {};
  EXPECT_EQ(QUMORetentionPlanKeep(times, 2, &counts, "UTC0", rules), -1);
  EXPECT_EQ(NUBCErrGet(), QUMO_ERR_BAD_ARGUMENT);
  EXPECT_EQ(QUMORetentionPlanKeep(times, 2, nullptr, "UTC0", rules), -1);
  EXPECT_EQ(QUMORetentionPlanKeep(nullptr, 0, &counts, "UTC0", nullptr), 0);
}

// The engine counts only what it is given: no zone means no answer, never
// the zone of the process it runs in; and times beyond the calendar it
// counts are refused, not wrapped around.
TEST(RetentionPlanTest, RefusesAMissingZoneAndTimesBeyondItsCalendar) {
  const QUMORetentionCounts counts = Counts(1, 1, 1, 1, 1, 1);
  const time_t one[] = {Utc(2023, 1, 1, 0, 0)};
  unsigned rules[1] = {};
  for (const char* zone : {static_cast<const char*>(nullptr), ""}) {
    EXPECT_EQ(QUMORetentionPlanKeep(one, 1, &counts, zone, rules), -1);
    EXPECT_EQ(NUBCErrGet(), QUMO_ERR_BAD_ARGUMENT);
  }
  for (time_t far :
       {static_cast<time_t>(INT64_MAX), static_cast<time_t>(INT64_MIN),
        static_cast<time_t>(253402300800), static_cast<time_t>(-62135596801)}) {
    EXPECT_EQ(QUMORetentionPlanKeep(&far, 1, &counts, "UTC0", rules), -1)
        << far;
    EXPECT_EQ(NUBCErrGet(), QUMO_ERR_BAD_ARGUMENT) << far;
  }
  for (time_t edge :
       {static_cast<time_t>(253402300799), static_cast<time_t>(-62135596800)}) {
    EXPECT_EQ(QUMORetentionPlanKeep(&edge, 1, &counts, kCet, rules), 0) << edge;
    EXPECT_EQ(RuleText(rules[0]), "recently+hourly+daily+weekly+monthly+yearly")
        << edge;
  }
}

// A zone text may name a zone of the zone directory, never another file,
// and must be one the engine can read: nothing counts as UTC by mistake.
TEST(RetentionPlanTest, RefusesZonesItCannotRead) {
  const time_t times[] = {Utc(2023, 1, 1, 0, 0)};
  const QUMORetentionCounts counts = Counts(1, 0, 0, 0, 0, 0);
  unsigned rules[1] = {};
  for (const char* zone :
       {"/etc/passwd", ":/etc/localtime", "../../etc/passwd",
        "Europe/../../../dev/zero", "not a zone", "Europe/Nowhere", "CET-1CEST",
        "CET-1CEST,M13.5.0,M10.5.0/3", "localtime/x", "localtime",
        ":localtime"}) {
    EXPECT_EQ(QUMORetentionPlanKeep(times, 1, &counts, zone, rules), -1)
        << zone;
    EXPECT_EQ(NUBCErrGet(), QUMO_ERR_BAD_ARGUMENT) << zone;
  }
  for (const char* zone :
       {"Europe/Berlin", ":Europe/Berlin", "<+0330>-3:30", "UTC"}) {
    EXPECT_EQ(QUMORetentionPlanKeep(times, 1, &counts, zone, rules), 0) << zone;
  }
}

// The rules written from their description: the snapshots grouped by the
// strftime text of their period, the groups ordered by their newest
// snapshot, the first N groups each keeping their newest.
std::vector<unsigned> ModelPlan(const std::vector<time_t>& times,
                                const QUMORetentionCounts& counts,
                                const char* zone) {
  std::vector<unsigned> rules(times.size(), 0);
  for (size_t i = 0; i < times.size(); ++i) {
    if (static_cast<long long>(i) < counts.recently) {
      rules[i] |= QUMO_KEEP_RECENTLY;
    }
  }
  const qumo::test::ScopedEnv tz("TZ", zone);
  tzset();
  const struct {
    unsigned bit;
    long long count;
    std::string (*period)(const struct tm&);
  } periodic[] = {
      {QUMO_KEEP_HOURLY, counts.hourly,
       [](const struct tm& t) -> std::string {
         char text[64];
         return std::string(text,
                            strftime(text, sizeof(text), "%Y-%m-%d %H", &t));
       }},
      {QUMO_KEEP_DAILY, counts.daily,
       [](const struct tm& t) -> std::string {
         char text[64];
         return std::string(text, strftime(text, sizeof(text), "%Y-%m-%d", &t));
       }},
      {QUMO_KEEP_WEEKLY, counts.weekly,
       [](const struct tm& t) -> std::string {
         char text[64];
         return std::string(text, strftime(text, sizeof(text), "%G-W%V", &t));
       }},
      {QUMO_KEEP_MONTHLY, counts.monthly,
       [](const struct tm& t) -> std::string {
         char text[64];
         return std::string(text, strftime(text, sizeof(text), "%Y-%m", &t));
       }},
      {QUMO_KEEP_YEARLY, counts.yearly, [](const struct tm& t) -> std::string {
         char text[64];
         return std::string(text, strftime(text, sizeof(text), "%Y", &t));
       }}};
  for (const auto& rule : periodic) {
    std::map<std::string, std::vector<size_t>> groups;
    for (size_t i = 0; i < times.size(); ++i) {
      struct tm local = {};
      localtime_r(&times[i], &local);
      groups[rule.period(local)].push_back(i);
    }
    std::vector<size_t> newest;
    for (const auto& group : groups) newest.push_back(group.second.front());
    std::sort(newest.begin(), newest.end());
    for (size_t g = 0;
         g < newest.size() && static_cast<long long>(g) < rule.count; ++g) {
      rules[newest[g]] |= rule.bit;
    }
    // Periods left over: the oldest snapshot stays, when it has not stayed
    // as the newest of its period.
    if (!times.empty() && static_cast<long long>(groups.size()) < rule.count &&
        (rules.back() & rule.bit) == 0) {
      rules.back() |= QUMO_KEEP_OLDEST(rule.bit);
    }
  }
  return rules;
}

TEST(RetentionPlanTest, AgreesWithAModelOnRandomSnapshotSets) {
  const char* zones[] = {"UTC0", kCet, kAest, kEst, "IST-5:30",
                         // clock set back at midnight: a day comes twice
                         "<-04>4<-03>,M9.1.6/24,M4.1.6/24",
                         "<+1345>-13:45<+1245>,M9.5.0/2:45,M4.1.0/3:45",
                         // the same, and more, by the zone files' names
                         kBerlin, kSydney, "America/Santiago",
                         "Australia/Lord_Howe", "Asia/Kathmandu",
                         "America/St_Johns", "Pacific/Chatham"};
  std::mt19937_64 random(20240611);
  for (int round = 0; round < 600; ++round) {
    const char* zone = zones[round % (sizeof(zones) / sizeof(zones[0]))];
    const time_t start = Utc(2019, 1, 1, 0, 0) +
                         static_cast<time_t>(random() % (5ull * 365 * 86400));
    // Spans from a few hours to a few years, so that every rule has both
    // few and many periods.
    const time_t spans[] = {6 * 3600, 3 * 86400, 60 * 86400, 3 * 365 * 86400};
    const time_t span = spans[random() % 4];
    const size_t count = random() % 120;
    std::vector<time_t> times;
    for (size_t i = 0; i < count; ++i) {
      times.push_back(start + static_cast<time_t>(random() % span));
      if (random() % 10 == 0) times.push_back(times.back());
    }
    std::sort(times.rbegin(), times.rend());
    // Every twentieth round a policy that keeps nothing, which is answered
    // as such.
    const long long bias = round % 20 == 0 ? -12 : 0;
    auto count_of = [&random, bias] {
      return static_cast<long long>(random() % 12) - 2 + bias;
    };
    const QUMORetentionCounts counts = {count_of(), count_of(), count_of(),
                                        count_of(), count_of(), count_of()};
    const bool keeps_nothing = counts.recently <= 0 && counts.hourly <= 0 &&
                               counts.daily <= 0 && counts.weekly <= 0 &&
                               counts.monthly <= 0 && counts.yearly <= 0;
    std::vector<unsigned> rules(times.size(), 0xFFFF);
    ASSERT_EQ(QUMORetentionPlanKeep(times.data(), times.size(), &counts, zone,
                                    rules.data()),
              keeps_nothing ? 1 : 0)
        << "round " << round;
    const std::vector<unsigned> expected = ModelPlan(times, counts, zone);
    ASSERT_EQ(rules, expected) << "round " << round << ", zone " << zone << ", "
                               << times.size() << " snapshots from " << start;
  }
}

}  // namespace
