// The retention engine, QUMORetentionPlanKeep: named cases around time
// zones and calendars, and a model of the rules on random snapshot sets.
#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "nubc.h"
#include "qumo_appliance.h"
#include "tests/support/scoped_env.h"

namespace {

constexpr char kCet[] = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr char kAest[] = "AEST-10AEDT,M10.1.0,M4.1.0/3";
constexpr char kEst[] = "EST5EDT,M3.2.0,M11.1.0";

time_t Utc(int year, int month, int day, int hour, int minute) {
  struct tm fields = {};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  return timegm(&fields);
}

// "recently+hourly" for the bits of |rules|; "-" for none.
std::string RuleText(unsigned rules) {
  static const std::pair<unsigned, const char*> kNames[] = {
      {QUMO_KEEP_RECENTLY, "recently"}, {QUMO_KEEP_HOURLY, "hourly"},
      {QUMO_KEEP_DAILY, "daily"},       {QUMO_KEEP_WEEKLY, "weekly"},
      {QUMO_KEEP_MONTHLY, "monthly"},   {QUMO_KEEP_YEARLY, "yearly"}};
  std::string text;
  for (const auto& [bit, name] : kNames) {
    if (rules & bit) text += (text.empty() ? "" : "+") + std::string(name);
  }
  return text.empty() ? "-" : text;
}

std::vector<std::string> Plan(const std::vector<time_t>& times,
                              const QUMORetentionCounts& counts,
                              const char* zone) {
  std::vector<unsigned> rules(times.size(), 0xFFFF);
  EXPECT_EQ(QUMORetentionPlanKeep(times.data(), times.size(), &counts, zone,
                                  rules.data()),
            0);
  std::vector<std::string> texts;
  for (unsigned r : rules) texts.push_back(RuleText(r));
  return texts;
}

QUMORetentionCounts Counts(long long recently, long long hourly,
                           long long daily, long long weekly,
                           long long monthly, long long yearly) {
  return {recently, hourly, daily, weekly, monthly, yearly};
}

TEST(RetentionPlanTest, NamedCases) {
  const struct {
    const char* label;
    const char* zone;
    QUMORetentionCounts counts;
    std::vector<time_t> times;  // newest first
    std::vector<std::string> rules;
  } cases[] = {
      {"CET, the repeated hour of the autumn change is one hour",
       kCet, Counts(0, 3, 0, 0, 0, 0),
       {Utc(2023, 10, 29, 2, 15), Utc(2023, 10, 29, 1, 45),
        Utc(2023, 10, 29, 1, 15), Utc(2023, 10, 29, 0, 45),
        Utc(2023, 10, 29, 0, 15), Utc(2023, 10, 28, 23, 30)},
       {"hourly", "hourly", "-", "-", "-", "hourly"}},
      {"CET, the skipped hour of the spring change takes no period",
       kCet, Counts(0, 2, 1, 0, 0, 0),
       {Utc(2023, 3, 26, 1, 30), Utc(2023, 3, 26, 0, 59),
        Utc(2023, 3, 26, 0, 30)},
       {"hourly+daily", "hourly", "-"}},
      {"AEST, the repeated hour of the April change is one hour",
       kAest, Counts(0, 2, 1, 0, 0, 0),
       {Utc(2023, 4, 1, 17, 20), Utc(2023, 4, 1, 16, 50),
        Utc(2023, 4, 1, 16, 20), Utc(2023, 4, 1, 15, 50),
        Utc(2023, 4, 1, 15, 20)},
       {"hourly+daily", "hourly", "-", "-", "-"}},
      {"AEST, the skipped hour of the October change",
       kAest, Counts(0, 3, 0, 0, 0, 0),
       {Utc(2023, 9, 30, 16, 30), Utc(2023, 9, 30, 15, 45),
        Utc(2023, 9, 30, 15, 30), Utc(2023, 9, 30, 14, 30)},
       {"hourly", "hourly", "-", "hourly"}},
      {"midnight east of UTC: two local days", "JST-9",
       Counts(0, 0, 2, 0, 0, 0),
       {Utc(2023, 5, 10, 15, 1), Utc(2023, 5, 10, 14, 59),
        Utc(2023, 5, 10, 14, 30)},
       {"daily", "daily", "-"}},
      {"midnight east of UTC, counted in UTC: one day", "UTC0",
       Counts(0, 0, 2, 0, 0, 0),
       {Utc(2023, 5, 10, 15, 1), Utc(2023, 5, 10, 14, 59),
        Utc(2023, 5, 10, 14, 30)},
       {"daily", "-", "-"}},
      {"midnight west of UTC: two local days", kEst, Counts(0, 0, 2, 0, 0, 0),
       {Utc(2023, 1, 11, 5, 1), Utc(2023, 1, 11, 4, 59),
        Utc(2023, 1, 11, 4, 30)},
       {"daily", "daily", "-"}},
      {"new year east of UTC", "JST-9", Counts(0, 0, 0, 0, 2, 2),
       {Utc(2022, 12, 31, 15, 1), Utc(2022, 12, 31, 14, 59),
        Utc(2022, 12, 31, 14, 0)},
       {"monthly+yearly", "monthly+yearly", "-"}},
      {"new year east of UTC, counted in UTC", "UTC0",
       Counts(0, 0, 0, 0, 2, 2),
       {Utc(2022, 12, 31, 15, 1), Utc(2022, 12, 31, 14, 59),
        Utc(2022, 12, 31, 14, 0)},
       {"monthly+yearly", "-", "-"}},
      {"new year west of UTC", kEst, Counts(0, 0, 0, 0, 2, 2),
       {Utc(2023, 1, 1, 5, 1), Utc(2023, 1, 1, 4, 59), Utc(2023, 1, 1, 4, 0)},
       {"monthly+yearly", "monthly+yearly", "-"}},
      {"ISO week 53 of 2020 spans the new year; weeks start on Monday",
       "UTC0", Counts(0, 0, 0, 3, 0, 0),
       {Utc(2021, 1, 4, 12, 0), Utc(2021, 1, 3, 12, 0),
        Utc(2020, 12, 28, 12, 0), Utc(2020, 12, 27, 12, 0)},
       {"weekly", "weekly", "-", "weekly"}},
      {"all counts 0 keep nothing", kCet, Counts(0, 0, 0, 0, 0, 0),
       {Utc(2023, 6, 1, 12, 0), Utc(2023, 5, 1, 12, 0)}, {"-", "-"}},
      {"negative counts keep nothing", kCet, Counts(-1, -5, -1, -1, -1, -1),
       {Utc(2023, 6, 1, 12, 0)}, {"-"}},
      {"more periods asked for than exist", "UTC0",
       Counts(100, 0, 100, 0, 0, 0),
       {Utc(2023, 6, 3, 12, 0), Utc(2023, 6, 3, 8, 0), Utc(2023, 6, 2, 12, 0),
        Utc(2023, 6, 1, 23, 0), Utc(2023, 6, 1, 1, 0)},
       {"recently+daily", "recently", "recently+daily", "recently+daily",
        "recently"}},
      {"recently keeps the newest, equal times in the given order", "UTC0",
       Counts(2, 0, 1, 0, 0, 0),
       {Utc(2023, 6, 3, 12, 0), Utc(2023, 6, 3, 12, 0), Utc(2023, 6, 3, 11, 0)},
       {"recently+daily", "recently", "-"}},
      {"no snapshots", kCet, Counts(5, 5, 5, 5, 5, 5), {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Plan(c.times, c.counts, c.zone), c.rules) << c.label;
  }
}

TEST(RetentionPlanTest, NoZoneMeansTheAppliancesOwnAndTzIsRestored) {
  const std::vector<time_t> times = {Utc(2023, 5, 10, 15, 1),
                                     Utc(2023, 5, 10, 14, 59)};
  const QUMORetentionCounts counts = Counts(0, 0, 2, 0, 0, 0);
  {
    const qumo_test::ScopedEnv tz("TZ", "JST-9");
    EXPECT_EQ(Plan(times, counts, ""), (std::vector<std::string>{"daily", "daily"}));
    EXPECT_EQ(Plan(times, counts, nullptr),
              (std::vector<std::string>{"daily", "daily"}));
    EXPECT_EQ(Plan(times, counts, "UTC0"),
              (std::vector<std::string>{"daily", "-"}));
    EXPECT_STREQ(getenv("TZ"), "JST-9");
  }
  {
    const qumo_test::ScopedEnv tz("TZ", nullptr);
    Plan(times, counts, kCet);
    EXPECT_EQ(getenv("TZ"), nullptr);
  }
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

// A zone text may name a zone of the zone directory, never another file.
TEST(RetentionPlanTest, RefusesZonesThatNameAFile) {
  const time_t times[] = {Utc(2023, 1, 1, 0, 0)};
  const QUMORetentionCounts counts = Counts(1, 0, 0, 0, 0, 0);
  unsigned rules[1] = {};
  for (const char* zone : {"/etc/passwd", ":/etc/localtime", "../../etc/passwd",
                           "Europe/../../../dev/zero"}) {
    EXPECT_EQ(QUMORetentionPlanKeep(times, 1, &counts, zone, rules), -1) << zone;
    EXPECT_EQ(NUBCErrGet(), QUMO_ERR_BAD_ARGUMENT) << zone;
  }
  for (const char* zone : {"Europe/Berlin", ":Europe/Berlin", "<+0330>-3:30"}) {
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
  const qumo_test::ScopedEnv tz("TZ", zone);
  tzset();
  const struct {
    unsigned bit;
    long long count;
    std::string (*period)(const struct tm&);
  } periodic[] = {
      {QUMO_KEEP_HOURLY, counts.hourly, [](const struct tm& t) -> std::string {
         char text[64];
         return std::string(text, strftime(text, sizeof(text), "%Y-%m-%d %H", &t));
       }},
      {QUMO_KEEP_DAILY, counts.daily,
       [](const struct tm& t) -> std::string {
         char text[64];
         return std::string(text, strftime(text, sizeof(text), "%Y-%m-%d", &t)); }},
      {QUMO_KEEP_WEEKLY, counts.weekly,
       [](const struct tm& t) -> std::string {
         char text[64];
         return std::string(text, strftime(text, sizeof(text), "%G-W%V", &t)); }},
      {QUMO_KEEP_MONTHLY, counts.monthly,
       [](const struct tm& t) -> std::string {
         char text[64];
         return std::string(text, strftime(text, sizeof(text), "%Y-%m", &t)); }},
      {QUMO_KEEP_YEARLY, counts.yearly,
       [](const struct tm& t) -> std::string {
         char text[64];
         return std::string(text, strftime(text, sizeof(text), "%Y", &t)); }}};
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
    for (size_t g = 0; g < newest.size() &&
                       static_cast<long long>(g) < rule.count;
         ++g) {
      rules[newest[g]] |= rule.bit;
    }
  }
  return rules;
}

TEST(RetentionPlanTest, AgreesWithAModelOnRandomSnapshotSets) {
  const char* zones[] = {"UTC0", kCet, kAest, kEst, "IST-5:30",
                         // clock set back at midnight: a day comes twice
                         "<-04>4<-03>,M9.1.6/24,M4.1.6/24",
                         "<+1345>-13:45<+1245>,M9.5.0/2:45,M4.1.0/3:45"};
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
    auto count_of = [&random] {
      return static_cast<long long>(random() % 12) - 2;
    };
    const QUMORetentionCounts counts = {count_of(), count_of(), count_of(),
                                        count_of(), count_of(), count_of()};
    std::vector<unsigned> rules(times.size(), 0);
    ASSERT_EQ(QUMORetentionPlanKeep(times.data(), times.size(), &counts, zone,
                                    rules.data()),
              0);
    const std::vector<unsigned> expected = ModelPlan(times, counts, zone);
    ASSERT_EQ(rules, expected)
        << "round " << round << ", zone " << zone << ", " << times.size()
        << " snapshots from " << start;
  }
}

}  // namespace
