// The snapshots of registered targets: take, list, remove and import.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include "nubc.h"
#include "qumo_appliance.h"
#include "tests/support/state_root.h"

namespace {

// "TIME NAME" of each snapshot of |target|, newest first.
std::vector<std::string> List(int kind, const char* target) {
  std::vector<std::string> rows;
  // An ASSERT macro needs a function returning void, so a negative result is only recorded here
  // and the rows gathered so far are still returned.
  EXPECT_GE(
      QUMOSnapshotList(
          kind, target,
          [](const char* name, time_t when, void* context) {
            // The lambda captures nothing, which lets it convert to a plain function pointer; the
            // vector comes in through the context argument instead.
            static_cast<std::vector<std::string>*>(context)->push_back(
                std::to_string(static_cast<long long>(when)) + " " + name);
          },
          &rows),
      0);
  return rows;
}

long long Import(const char* target, const std::string& lines,
                 size_t* failed_line) {
  // The stream reads the string's own bytes, so the string must outlive it; mode r writes nothing
  // through the cast pointer.
  FILE* file = fmemopen(const_cast<char*>(lines.data()), lines.size(), "r");
  const long long result =
      QUMOSnapshotImport(QUMO_TARGET_SHARE, target, file, failed_line);
  fclose(file);
  return result;
}

class SnapshotStoreTest : public ::testing::Test {
 protected:
  // The root is a member and so exists before SetUp runs, which puts the share in this test's own
  // store.
  void SetUp() override { ASSERT_EQ(QUMOTargetAdd(QUMO_TARGET_SHARE, "s"), 0); }
  qumo::test::ScopedStateRoot root_;
};

TEST_F(SnapshotStoreTest, TakeListAndRemove) {
  // Without a name the snapshot is named after its time in UTC: 1700000000 is 2023-11-14 22:13:20,
  // hence snap-20231114-221320 in the list below.
  EXPECT_EQ(QUMOSnapshotTake(QUMO_TARGET_SHARE, "s", nullptr, 1700000000), 0);
  // The next two share one second, so the list also fixes the order among equal times: b comes
  // before a.
  EXPECT_EQ(QUMOSnapshotTake(QUMO_TARGET_SHARE, "s", "b", 1700003600), 0);
  EXPECT_EQ(QUMOSnapshotTake(QUMO_TARGET_SHARE, "s", "a", 1700003600), 0);
  // The refused duplicate changes nothing: the list below still has a at 1700003600, not at 1.
  EXPECT_EQ(QUMOSnapshotTake(QUMO_TARGET_SHARE, "s", "a", 1), 1)
      << "a name is unique within its target";
  EXPECT_EQ(QUMOSnapshotTake(QUMO_TARGET_SHARE, "unknown", nullptr, 1), 2);
  EXPECT_EQ(QUMOSnapshotTake(QUMO_TARGET_LUN, "s", nullptr, 1), 2)
      << "a name of another kind is another target";
  EXPECT_EQ(List(QUMO_TARGET_SHARE, "s"),
            (std::vector<std::string>{"1700003600 b", "1700003600 a",
                                      "1700000000 snap-20231114-221320"}));
  EXPECT_EQ(QUMOSnapshotRemove(QUMO_TARGET_SHARE, "s", "b"), 0);
  EXPECT_EQ(QUMOSnapshotRemove(QUMO_TARGET_SHARE, "s", "b"), 1);
  EXPECT_EQ(List(QUMO_TARGET_SHARE, "s").size(), 2u);
  for (const char* bad : {"", "two\nlines", "a\tb"}) {
    EXPECT_EQ(QUMOSnapshotTake(QUMO_TARGET_SHARE, "s", bad, 1), -1) << bad;
    EXPECT_EQ(NUBCErrGet(), QUMO_ERR_BAD_ARGUMENT) << bad;
  }
  // A number that is no kind is an error with a code, unlike the result 2 for a target that is not
  // registered.
  EXPECT_EQ(QUMOSnapshotTake(7, "s", nullptr, 1), -1);
  EXPECT_EQ(NUBCErrGet(), QUMO_ERR_UNKNOWN_KIND);
}

// A snapshot is taken at a time the appliance can have taken it: from 1970
// to a day ahead of its clock, never far off, where it would take the
// yearly periods of every policy.
TEST_F(SnapshotStoreTest, TimesThatCannotBeAreRefused) {
  // The clock is read once. It can only move on during the test, so a time exactly a day after
  // this reading stays within the limit.
  const time_t now = time(nullptr);
  EXPECT_EQ(QUMOSnapshotTake(QUMO_TARGET_SHARE, "s", "epoch", 0), 0);
  EXPECT_EQ(QUMOSnapshotTake(QUMO_TARGET_SHARE, "s", "tomorrow", now + 86400),
            0)
      << "a clock a day behind is still an appliance's clock";
  // The extra hour keeps the second case beyond the limit even on a slow run. The last two are the
  // ends of a 64-bit time, where adding or subtracting a day would overflow.
  const struct {
    const char* label;
    time_t when;
  } cases[] = {
      {"before 1970", -1},
      {"more than a day ahead", now + 86400 + 3600},
      {"the end of time", static_cast<time_t>(INT64_MAX)},
      {"the beginning of time", static_cast<time_t>(INT64_MIN)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QUMOSnapshotTake(QUMO_TARGET_SHARE, "s", c.label, c.when), -1)
        << c.label;
    EXPECT_EQ(NUBCErrGet(), QUMO_ERR_BAD_TIME) << c.label;
  }
  // Only epoch and tomorrow were kept.
  EXPECT_EQ(List(QUMO_TARGET_SHARE, "s").size(), 2u);
}

TEST_F(SnapshotStoreTest, ImportTakesAllOrNothing) {
  // Starts at a value no import here gives, so the 0 below shows that success sets it too.
  size_t failed_line = 99;
  // The result is the number of lines taken. Times need not be in order, and a line may end in CR
  // LF.
  EXPECT_EQ(Import("s", "1700000000\n1700003600\r\n60\n", &failed_line), 3);
  EXPECT_EQ(failed_line, 0u);
  EXPECT_EQ(List(QUMO_TARGET_SHARE, "s").size(), 3u);
  const struct {
    const char* label;
    const char* lines;
    size_t failed_line;
    int code;
  } bad[] = {
      {"not a number", "1750000000\nsoon\n", 2, QUMO_ERR_BAD_TEXT},
      {"trailing text", "1750000000 x\n", 1, QUMO_ERR_BAD_TEXT},
      {"empty line", "1750000000\n\n", 2, QUMO_ERR_BAD_TEXT},
      {"a time given twice", "1750000000\n1750000000\n", 2, QUMO_ERR_BAD_TEXT},
      {"a time already taken", "1750000000\n1700000000\n", 2,
       QUMO_ERR_BAD_TEXT},
      {"a time before 1970", "1750000000\n-60\n", 2, QUMO_ERR_BAD_TIME},
      {"a time far ahead", "1750000000\n1700000001\n99999999999\n", 3,
       QUMO_ERR_BAD_TIME},
  };
  for (const auto& c : bad) {
    EXPECT_EQ(Import("s", c.lines, &failed_line), -1) << c.label;
    EXPECT_EQ(failed_line, c.failed_line) << c.label;
    EXPECT_EQ(NUBCErrGet(), c.code) << c.label;
    EXPECT_EQ(List(QUMO_TARGET_SHARE, "s").size(), 3u) << c.label;
  }
  // An unknown target makes the import fail with a code, where taking a single snapshot returns 2.
  EXPECT_EQ(Import("unknown", "1\n", &failed_line), -1);
  EXPECT_EQ(NUBCErrGet(), QUMO_ERR_BAD_ARGUMENT);
}

TEST_F(SnapshotStoreTest, NoStoreMeansNoSnapshotsAndCreatesNothing) {
  // The fixture's root already holds a store with s in it, so the test needs a second root that
  // has none.
  qumo::test::ScopedStateRoot empty;
  EXPECT_EQ(List(QUMO_TARGET_SHARE, "s").size(), 0u);
  EXPECT_EQ(QUMOSnapshotRemove(QUMO_TARGET_SHARE, "s", "x"), 1);
  // Neither the listing nor the removal may create the directory of the store.
  EXPECT_TRUE(empty.FilesWithPrefix("", "var").empty());
}

// A store written before snapshots were kept gets their table on first use.
TEST_F(SnapshotStoreTest, AnEarlierStoreIsUpgradedInPlace) {
  qumo::test::ScopedStateRoot old;
  // Writing any file here creates the directories above it; SQLite creates a database file but not
  // its directory.
  old.WriteFile("var/lib/qumoretention/keep", "");
  sqlite3* db = nullptr;
  ASSERT_EQ(
      sqlite3_open(old.Path("var/lib/qumoretention/retention.db").c_str(), &db),
      SQLITE_OK);
  // The share is inserted by hand because the fixture registered its own in another root. There is
  // no snapshots table, and runs lacks the columns for what later runs record.
  ASSERT_EQ(
      sqlite3_exec(
          db,
          "CREATE TABLE policies(prefix TEXT NOT NULL, name TEXT NOT NULL,"
          " record TEXT NOT NULL, PRIMARY KEY(prefix, name));"
          "CREATE TABLE timezones(prefix TEXT NOT NULL, name TEXT NOT NULL,"
          " record TEXT NOT NULL, PRIMARY KEY(prefix, name));"
          "CREATE TABLE runs(id INTEGER PRIMARY KEY, prefix TEXT NOT NULL,"
          " name TEXT NOT NULL, time INTEGER NOT NULL, policy TEXT,"
          " target_existed INTEGER NOT NULL, outcome TEXT NOT NULL);"
          "CREATE TABLE targets(kind INTEGER NOT NULL, name TEXT NOT NULL,"
          " PRIMARY KEY(kind, name));"
          "INSERT INTO targets VALUES(1, 's');"
          "INSERT INTO runs VALUES(1, 'Share#', 's', 5, NULL, 1,"
          " 'target_present');",
          nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(db);
  // Success needs both halves of the upgrade: the new table, and the old row that registers s.
  EXPECT_EQ(QUMOSnapshotTake(QUMO_TARGET_SHARE, "s", "x", 1), 0);
  EXPECT_EQ(List(QUMO_TARGET_SHARE, "s"), std::vector<std::string>{"1 x"});
  char* runs = nullptr;
  // The row written above has no count of kept snapshots, so the JSON must say null and not a
  // made-up 0.
  ASSERT_EQ(QUMORetentionRunsJsonGet(&runs), 0);
  EXPECT_NE(std::string(runs).find("\"kept\":null"), std::string::npos) << runs;
  EXPECT_NE(std::string(runs).find("\"logged\":true"), std::string::npos)
      << "a run of an earlier store was logged as it ran: " << runs;
  free(runs);
}

}  // namespace
