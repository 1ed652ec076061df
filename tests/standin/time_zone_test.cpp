// The stand-in's one reader of zone texts: which texts it takes and why it
// refuses the others, local times in zones, the machine's zone list, and
// that no stand-in call touches TZ.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "nubc.h"
#include "qumo_appliance.h"
#include "qumo_retention.h"
#include "tests/standin/test_helpers.h"
#include "tests/support/scoped_env.h"
#include "tests/support/state_root.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace {

using qumo::test::Utc;

// QUMOZoneCheck's answer: "" when taken, else the reason.
std::string Refusal(const std::string& zone) {
  // Filled beforehand, so a refusal that gave no reason would show up as "untouched" in the
  // comparison.
  char why[256] = "untouched";
  const int checked = QUMOZoneCheck(zone.c_str(), why, sizeof(why));
  // 0 means taken and 1 refused. A negative answer means the call itself was wrong, which no text
  // given here may cause.
  EXPECT_GE(checked, 0) << zone;
  return checked == 0 ? "" : why;
}

TEST(TimeZoneTest, TakesZoneNamesAndPosixTexts) {
  // Besides plain names this covers a leading colon, abbreviations in angle brackets, rules by
  // month, by J day and by day from 0, and change times past 24 hours such as "/26". In POSIX
  // texts the offset is what is added to local time to get UTC, so "JST-9" is nine hours ahead of
  // UTC. The empty text is taken here, but the conversion calls below refuse it.
  for (const char* zone :
       {"", "UTC", "Europe/Berlin", ":Europe/Berlin",
        "America/Argentina/Buenos_Aires", "Etc/GMT+5", "UTC0", "JST-9",
        "CET-1CEST,M3.5.0,M10.5.0/3", "<+0330>-3:30",
        "<-04>4<-03>,M9.1.6/24,M4.1.6/24", "NZST-12NZDT-13,M9.5.0,M4.1.0/3",
        "IST-2IDT,M3.4.4/26,M10.5.0", "XXX-14:59:59YYY,J1/0,365/23:59:59",
        "EST5EDT,0,365"}) {
    EXPECT_EQ(Refusal(zone), "") << zone;
  }
}

TEST(TimeZoneTest, RefusesWhatItCannotReadAndSaysWhy) {
  // The reasons are compared word for word, so rewording a message means changing its row. A text
  // with a leading colon can only be a zone name, so ":Europe/Nowhere" gets the short reason,
  // while "not-a-zone" is also tried as a POSIX text and gets that parser's reason in brackets.
  // "UT0" and "<ab>1" fail because an abbreviation needs at least three characters.
  const struct {
    // A std::string, so that rows can be built by length, up to the one of a million bytes.
    std::string zone;
    const char* why;
  } cases[] = {
      {"/etc/shadow", "it names a file (it begins with \"/\" or \":/\")"},
      {":/etc/shadow", "it names a file (it begins with \"/\" or \":/\")"},
      {"../..", "it holds \"..\""},
      {"Europe/../../etc/shadow", "it holds \"..\""},
      {"UTC0\n", "it holds a control character"},
      {std::string("CET\x7F", 4), "it holds a control character"},
      {"Europe/Berlin ", "it holds a space or a character that is not ASCII"},
      {"Zürich", "it holds a space or a character that is not ASCII"},
      {std::string(256, 'A'), "it is longer than 255 bytes"},
      {std::string(1 << 20, 'A'), "it is longer than 255 bytes"},
      {":Europe/Nowhere", "no zone of this machine has that name"},
      // A link of the zone directory to /etc/localtime.
      {"localtime",
       "its file is outside the zone directory (a link leads out of it)"},
      {":localtime",
       "its file is outside the zone directory (a link leads out of it)"},
      {"not-a-zone",
       "it is neither a zone of this machine nor a POSIX TZ text (it is not a "
       "POSIX TZ text)"},
      {"UT0",
       "it is neither a zone of this machine nor a POSIX TZ text (it is "
       "not a POSIX TZ text)"},
      {"CET-1CEST",
       "it is neither a zone of this machine nor a POSIX TZ text (it names a "
       "summer time without the rules of when it begins and ends)"},
      {"CET-25",
       "it is neither a zone of this machine nor a POSIX TZ text (an "
       "offset has more than 24 hours)"},
      {"CET-1:60",
       "it is neither a zone of this machine nor a POSIX TZ text (a "
       "minute or second is more than 59)"},
      {"CET-1CEST,M13.5.0,M10.5.0/3",
       "it is neither a zone of this machine nor a POSIX TZ text (a month is "
       "not 1 to 12)"},
      {"CET-1CEST,M3.0.0,M10.5.0/3",
       "it is neither a zone of this machine nor a POSIX TZ text (a week is "
       "not "
       "1 to 5)"},
      {"CET-1CEST,M3.5.7,M10.5.0/3",
       "it is neither a zone of this machine nor a POSIX TZ text (a weekday is "
       "not 0 to 6)"},
      {"CET-1CEST,J0,J300",
       "it is neither a zone of this machine nor a POSIX TZ text (a day of the "
       "year counted from J1 is 0)"},
      {"CET-1CEST,366,300",
       "it is neither a zone of this machine nor a POSIX TZ text (a day of the "
       "year is more than 365)"},
      {"<-02>2<-01>,M3.5.0/-1,M10.5.0/0",
       "it is neither a zone of this machine nor a POSIX TZ text (it is not a "
       "POSIX TZ text)"},
      {"CET-1CEST,M3.5.0,M10.5.0/3x",
       "it is neither a zone of this machine nor a POSIX TZ text (it has "
       "something after its second rule)"},
      {"<ab>1",
       "it is neither a zone of this machine nor a POSIX TZ text (it "
       "is not a POSIX TZ text)"},
  };
  for (const auto& c : cases) {
    // Shows the first 40 bytes at most, which keeps the very long rows out of the failure message.
    EXPECT_EQ(Refusal(c.zone), c.why) << c.zone.substr(0, 40);
  }
  char small[8];
  // A buffer that is too small does not change the verdict. The reason is cut to seven characters
  // and a NUL, and the next check shows that a caller may do without the reason altogether.
  EXPECT_EQ(QUMOZoneCheck("../..", small, sizeof(small)), 1);
  EXPECT_STREQ(small, "it hold") << "cut to fit";
  EXPECT_EQ(QUMOZoneCheck("../..", nullptr, 0), 1);
  // A null zone is a wrong call (-1), not a refused text (1).
  EXPECT_EQ(QUMOZoneCheck(nullptr, small, sizeof(small)), -1);
  EXPECT_EQ(NUBCErrGet(), QUMO_ERR_BAD_ARGUMENT);
}

// Local times through the date library, around the changes of the named
// cases of the retention engine.
TEST(TimeZoneTest, LocalTimesFollowTheZonesRules) {
  // The first two rows are a minute apart across the end of summer time: 00:59 UTC plus 7200
  // seconds is 02:59 CEST, and 01:00 UTC plus 3600 is 02:00 CET, so the local clock steps back.
  // The Kolkata and New York rows cross a year's end, where the date, year and weekday have to
  // move with the offset. Lord Howe has a change of half an hour, 39600 to 37800 seconds.
  const struct {
    const char* zone;
    time_t when;
    const char* local;  // "YYYY-MM-DD w HH:MM:SS ABBR OFFSET"
  } cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", Utc(2023, 10, 29, 0, 59),
       "2023-10-29 0 02:59:00 CEST 7200"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", Utc(2023, 10, 29, 1, 0),
       "2023-10-29 0 02:00:00 CET 3600"},
      {"Europe/Berlin", Utc(2023, 3, 26, 0, 59),
       "2023-03-26 0 01:59:00 CET 3600"},
      {"Europe/Berlin", Utc(2023, 3, 26, 1, 0),
       "2023-03-26 0 03:00:00 CEST 7200"},
      {"Australia/Sydney", Utc(2023, 4, 1, 15, 59),
       "2023-04-02 0 02:59:00 AEDT 39600"},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", Utc(2023, 4, 1, 16, 0),
       "2023-04-02 0 02:00:00 AEST 36000"},
      {"Asia/Kolkata", Utc(2023, 12, 31, 18, 30),
       "2024-01-01 1 00:00:00 IST 19800"},
      {"America/New_York", Utc(2023, 1, 1, 4, 59),
       "2022-12-31 6 23:59:00 EST -18000"},
      {"Australia/Lord_Howe", Utc(2023, 1, 1, 0, 0),
       "2023-01-01 0 11:00:00 +11 39600"},
      {"Australia/Lord_Howe", Utc(2023, 7, 1, 0, 0),
       "2023-07-01 6 10:30:00 +1030 37800"},
      {"UTC0", 0, "1970-01-01 4 00:00:00 UTC 0"},
  };
  for (const auto& c : cases) {
    QUMOLocalTime local = {};
    // The call takes an array of times and fills an array of the same length, here one of each.
    ASSERT_EQ(QUMOZoneLocalTimes(c.zone, &c.when, 1, &local), 0) << c.zone;
    char text[128];
    // Puts all fields into one text, so that a single comparison covers them and a failure shows
    // the whole local time. Weekdays count from 0 for Sunday.
    snprintf(text, sizeof(text), "%04lld-%02d-%02d %d %02d:%02d:%02d %s %ld",
             local.year, local.month, local.day, local.weekday, local.hour,
             local.minute, local.second, local.abbrev, local.offset);
    EXPECT_STREQ(text, c.local) << c.zone << " at " << c.when;
  }
  QUMOLocalTime local = {};
  const time_t when = 0;
  // An empty zone passes QUMOZoneCheck but names no rules to convert with, so it is refused here
  // like the unreadable ones.
  for (const char* refused : {"", "../x", "CET-1CEST"}) {
    EXPECT_EQ(QUMOZoneLocalTimes(refused, &when, 1, &local), -1) << refused;
    EXPECT_EQ(NUBCErrGet(), QUMO_ERR_BAD_ARGUMENT);
  }
  // The first second of the year 10000 in UTC, one past the last time that still has a four-digit
  // year.
  const time_t far = 253402300800;
  EXPECT_EQ(QUMOZoneLocalTimes("UTC0", &far, 1, &local), -1);
}

// Local times back to times: the first second at or after a local time
// and the last at or before it, the same but where the clock changes.
TEST(TimeZoneTest, LocalTimesToTimesAcrossTheChanges) {
  // Local times written as the UTC time of the same digits.
  const struct {
    const char* zone;
    // For Kolkata, midnight on 1 January 2024 is written as that same midnight in UTC. Taking off
    // the offset of 19800 seconds gives the expected time, 18:30 UTC on the day before.
    time_t local;
    // Equal to last for a local time that occurs once. For one that occurs twice it is the
    // earlier: Berlin's 02:30 in October less 7200 seconds is 00:30 UTC, and less 3600 seconds is
    // 01:30 UTC.
    time_t first;
    // For a skipped local time this lies one second before first, so the two are then in reverse
    // order. A caller that builds a range from them has to allow for that.
    time_t last;
  } cases[] = {
      {"Asia/Kolkata", Utc(2024, 1, 1, 0, 0), Utc(2023, 12, 31, 18, 30),
       Utc(2023, 12, 31, 18, 30)},
      {"UTC0", Utc(2026, 1, 2, 23, 59) + 59, Utc(2026, 1, 2, 23, 59) + 59,
       Utc(2026, 1, 2, 23, 59) + 59},
      // 02:30 is skipped: the change at 01:00 UTC, and the second before it.
      {"Europe/Berlin", Utc(2023, 3, 26, 2, 30), Utc(2023, 3, 26, 1, 0),
       Utc(2023, 3, 26, 1, 0) - 1},
      {"CET-1CEST,M3.5.0,M10.5.0/3", Utc(2023, 3, 26, 2, 30),
       Utc(2023, 3, 26, 1, 0), Utc(2023, 3, 26, 1, 0) - 1},
      {"America/New_York", Utc(2023, 3, 12, 2, 30), Utc(2023, 3, 12, 7, 0),
       Utc(2023, 3, 12, 7, 0) - 1},
      // 02:30 comes twice: in summer time first, then in standard time.
      {"Europe/Berlin", Utc(2023, 10, 29, 2, 30), Utc(2023, 10, 29, 0, 30),
       Utc(2023, 10, 29, 1, 30)},
      {"CET-1CEST,M3.5.0,M10.5.0/3", Utc(2023, 10, 29, 2, 30),
       Utc(2023, 10, 29, 0, 30), Utc(2023, 10, 29, 1, 30)},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", Utc(2023, 4, 2, 2, 30),
       Utc(2023, 4, 1, 15, 30), Utc(2023, 4, 1, 16, 30)},
      {"Australia/Sydney", Utc(2023, 4, 2, 2, 30), Utc(2023, 4, 1, 15, 30),
       Utc(2023, 4, 1, 16, 30)},
  };
  for (const auto& c : cases) {
    // The flag picks the end: 0 asks for the first second at or after the local time, 1 for the
    // last at or before it.
    for (const int last : {0, 1}) {
      time_t when = 0;
      ASSERT_EQ(QUMOZoneTimeOfLocal(c.zone, c.local, last, &when), 0) << c.zone;
      EXPECT_EQ(when, last ? c.last : c.first)
          << c.zone << " at local " << c.local << (last ? ", last" : ", first");
    }
  }
  // A marker that has to outlast the failing calls below, which shows that they leave the output
  // alone.
  time_t when = 77;
  for (const char* refused : {"", "../x", "CET-1CEST"}) {
    EXPECT_EQ(QUMOZoneTimeOfLocal(refused, 0, 0, &when), -1) << refused;
    EXPECT_EQ(NUBCErrGet(), QUMO_ERR_BAD_ARGUMENT);
  }
  // The limit at the year 10000 holds in this direction too, here for the local time given.
  EXPECT_EQ(QUMOZoneTimeOfLocal("UTC0", 253402300800, 0, &when), -1);
  EXPECT_EQ(QUMOZoneTimeOfLocal("UTC0", 0, 0, nullptr), -1);
  EXPECT_EQ(when, 77) << "untouched";
}

// Owns copies of what the listing's callback is handed, so entries can be kept and compared after
// the listing has ended.
struct ListedZone {
  std::string name;
  std::string posix_tz;  // "(none)" for none
  long offset;
  std::string abbrev;
};

std::vector<ListedZone> Zones(time_t when) {
  std::vector<ListedZone> zones;
  // The callback has to be a plain function pointer, so the lambda captures nothing and gets the
  // vector through the context argument.
  EXPECT_GT(QUMOZonesList(
                when,
                [](const char* name, const char* posix_tz, long offset,
                   const char* abbrev, void* context) {
                  // A zone may come without a POSIX text. The null is replaced because a
                  // std::string cannot be built from a null pointer.
                  static_cast<std::vector<ListedZone>*>(context)->push_back(
                      {name, posix_tz == nullptr ? "(none)" : posix_tz, offset,
                       abbrev});
                },
                &zones),
            0);
  return zones;
}

TEST(TimeZoneTest, ListsTheMachinesZonesWithTheirOffsets) {
  // One instant in January and one in July, so that a zone with summer time shows both its
  // offsets. For Berlin these are 3600 and 7200 seconds.
  const std::vector<ListedZone> winter = Zones(Utc(2024, 1, 15, 12, 0));
  const std::vector<ListedZone> summer = Zones(Utc(2024, 7, 15, 12, 0));
  ASSERT_GT(winter.size(), 300u);
  // The set of zones does not depend on the instant asked about, just their offsets and
  // abbreviations may.
  ASSERT_EQ(winter.size(), summer.size());
  for (size_t i = 1; i < winter.size(); ++i) {
    // Strictly less, so this one comparison rules out duplicates as well as a wrong order.
    EXPECT_LT(winter[i - 1].name, winter[i].name) << "in byte order, once each";
  }
  // Returns a placeholder for an absent name, so a missing zone fails an expectation instead of
  // crashing the test, and absence itself can be tested, as for "localtime" below.
  auto find = [](const std::vector<ListedZone>& zones,
                 const std::string& name) {
    for (const ListedZone& zone : zones) {
      if (zone.name == name) return zone;
    }
    return ListedZone{"(missing)", "", 0, ""};
  };
  const ListedZone berlin = find(winter, "Europe/Berlin");
  EXPECT_EQ(berlin.posix_tz, "CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(berlin.offset, 3600);
  EXPECT_EQ(berlin.abbrev, "CET");
  EXPECT_EQ(find(summer, "Europe/Berlin").offset, 7200);
  EXPECT_EQ(find(winter, "Asia/Kolkata").offset, 19800);
  EXPECT_EQ(find(winter, "UTC").posix_tz, "UTC0");
  EXPECT_EQ(find(winter, "localtime").name, "(missing)")
      << "the machine's own zone is listed under its name";
  // Ties the list to the check: a name or POSIX text offered by the list must be one that
  // QUMOZoneCheck takes.
  for (const ListedZone& zone : winter) {
    EXPECT_EQ(Refusal(zone.name), "") << zone.name;
    if (zone.posix_tz != "(none)") {
      EXPECT_EQ(Refusal(zone.posix_tz), "") << zone.name;
    }
  }
  EXPECT_EQ(QUMOZonesList(0, nullptr, nullptr), -1);
}

// Every environment variable and its value.
std::vector<std::string> Environment() {
  std::vector<std::string> variables;
  // The array has no count and ends with a null pointer. The strings are copied, so the snapshot
  // stays as it was when the environment changes later.
  for (char** variable = environ; *variable != nullptr; ++variable) {
    variables.push_back(*variable);
  }
  return variables;
}

// Stand in for the registry's operations in the run below: this one says that any target exists,
// the next that any delete worked.
int Present(const char*) { return 1; }
int Forget(const char*) { return 0; }

// No stand-in call sets TZ, or any other variable, whatever zones it
// counts in: with TZ set and with TZ unset.
TEST(TimeZoneTest, NoStandInCallChangesTz) {
  // The cast gives both elements the same type, which the braced list needs. The null runs the
  // whole sequence once more with TZ unset.
  for (const char* tz : {"XST-3", static_cast<const char*>(nullptr)}) {
    const qumo::test::ScopedStateRoot root;
    const qumo::test::ScopedEnv set("TZ", tz);
    // Taken after the scoped changes to the root and TZ, so that these count as the starting point
    // and not as a difference.
    const std::vector<std::string> before = Environment();
    // Kept as a pointer and compared by address at the end, so a TZ that was replaced and then put
    // back can be noticed even when its text is the same.
    const char* const before_tz = getenv("TZ");
    // Both lie at Berlin's clock changes: 01:30 UTC in October is the second 02:30 of that night,
    // and 01:00 UTC in March is the moment summer time begins.
    const time_t times[] = {Utc(2023, 10, 29, 1, 30), Utc(2023, 3, 26, 1, 0)};
    const QUMORetentionCounts counts = {1, 2, 3, 4, 5, 6};
    unsigned rules[2] = {};
    QUMOLocalTime local[2] = {};
    char zone[256];
    // Ends with a text that is refused, since a way out through an error must leave the
    // environment alone as well.
    for (const char* text : {"Europe/Berlin", "CET-1CEST,M3.5.0,M10.5.0/3",
                             "Asia/Tokyo", "../x"}) {
      // The results of these calls are ignored on purpose. Other tests check the answers, and here
      // just the side effects count.
      QUMORetentionPlanKeep(times, 2, &counts, text, rules);
      QUMOZoneLocalTimes(text, times, 2, local);
      time_t when = 0;
      QUMOZoneTimeOfLocal(text, times[0], 1, &when);
      QUMOZoneCheck(text, zone, sizeof(zone));
    }
    QUMOApplianceTimeZoneGet(zone, sizeof(zone));
    QUMOZonesList(
        times[0], [](const char*, const char*, long, const char*, void*) {},
        nullptr);
    // From here on the results are asserted, because the run below needs a target, its snapshots
    // and a policy that counts days.
    ASSERT_EQ(QUMOTargetAdd(QUMO_TARGET_SHARE, "s"), 0);
    ASSERT_EQ(QUMOSnapshotTake(QUMO_TARGET_SHARE, "s", nullptr, times[0]), 0);
    ASSERT_EQ(QUMOSnapshotTake(QUMO_TARGET_SHARE, "s", nullptr, times[1]), 0);
    ASSERT_EQ(QUMORETENTIONJsonSetPolicyInfo(
                  R"({"prefix":"Share#","name":"s","policyType":1,"daily":1})"),
              0);
    // The first record names a zone with ".." in it and the second a real one, so that storing is
    // tried with both kinds of text.
    for (const char* record :
         {R"({"prefix":"Share#","name":"s","posixTz":"Europe/../x"})",
          R"({"prefix":"Share#","name":"s","posixTz":"Asia/Tokyo"})"}) {
      QUMORETENTIONJsonSetPolicyTimezone(record);
    }
    // The run goes through the whole retention path, where days have to be counted in a zone.
    EXPECT_EQ(QUMORETENTIONRunPolicy("Share#", "s", Present, Forget, 0), 0);
    char* text = nullptr;
    ASSERT_EQ(QUMORetentionTargetJsonGet(QUMO_TARGET_SHARE, "s", &text), 0);
    free(text);
    // Compares the two pointers, not the texts. Both are null when TZ was unset.
    EXPECT_EQ(getenv("TZ"), before_tz) << (tz ? tz : "unset");
    // Compares the whole environment, order included, so a variable that was added, dropped or
    // moved fails as well.
    EXPECT_EQ(Environment(), before) << (tz ? tz : "unset");
  }
}

}  // namespace
