// The log store: appending, importing, dumping in the module's line format,
// cleaning, and several processes at once.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "nubc.h"
#include "qumo_appliance.h"
#include "qumo_log.h"
#include "tests/standin/test_helpers.h"
#include "tests/support/log_dump.h"
#include "tests/support/read_file.h"
#include "tests/support/scoped_env.h"
#include "tests/support/state_root.h"

namespace {

using qumo::test::DumpDrLog;
using qumo::test::SplitTabs;

// The tests put records into the disaster-recovery log with QUMOLogAppend or Import and read them
// back through DumpDrLog, which gives the dump's result and its lines. ParseLine turns a line into
// the fields that are compared. Where a state cannot be reached through the API, the test opens
// the database at StorePath directly with SQLite, after an append has created it. Tests that need
// an empty log for each case put a nested ScopedStateRoot in the loop body, which stands in for
// root_ until the pass ends.
class LogStoreTest : public ::testing::Test {
 protected:
  std::string StorePath() const {
    return root_.Path("var/log/qumolog/drlog.db");
  }

  // Imports |text| (the bulk line format) into the disaster-recovery log.
  long long Import(const std::string& text, size_t* failed_line = nullptr) {
    // The explicit length lets a NUL byte inside the text reach the importer. Mode "r" never
    // writes to the buffer, which is what makes the const_cast acceptable.
    FILE* lines = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    const long long count = QUMOLogImport(QUMO_LOG_KIND_DR, lines, failed_line);
    fclose(lines);
    return count;
  }

  qumo::test::ScopedStateRoot root_;
};

// All fields stay text, so a comparison sees exactly what the dump wrote, such as "-4" for a
// level.
struct Record {
  std::string level, time, user, event;
};

// The fields of a dumped line that carry the record: 1, 3, 5 and the rest.
Record ParseLine(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  // Only the first five tabs separate fields; what follows is the event, which may hold tabs
  // itself. "1\tA\tT\tB\tu\tx\ty" gives level "1", time "T", user "u" and event "x\ty".
  for (int i = 0; i < 5; ++i) {
    const size_t tab = line.find('\t', start);
    if (tab == std::string::npos) {
      // ASSERT macros cannot be used in a function that returns a value, so the failure is
      // recorded and an empty record goes back to the caller.
      ADD_FAILURE() << "fewer than six fields: " << line;
      return {};
    }
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
  return {fields[0], fields[2], fields[4], line.substr(start)};
}

TEST_F(LogStoreTest, PathLiesInsideTheRootAndExistsOnlyAfterTheFirstAppend) {
  char path[4096] = {};
  ASSERT_EQ(QUMOLogFilePathGet(QUMO_LOG_KIND_DR, path, sizeof(path)), 0);
  EXPECT_EQ(std::string(path), StorePath());
  // Asking for the path must not create the store.
  EXPECT_NE(access(path, F_OK), 0);

  ASSERT_EQ(QUMOLogAppend(QUMO_LOG_KIND_DR, 1, 100, "alice", "first"), 0);
  EXPECT_EQ(access(path, F_OK), 0);
}

TEST_F(LogStoreTest, PathGetFailsForUnknownKindsAndSmallBuffers) {
  struct Case {
    const char* name;
    int kind;
    size_t size;
    int code;
  };
  // The path's length plus its terminator, the smallest buffer that can succeed.
  const size_t needed = StorePath().size() + 1;
  for (const Case& c : {Case{"unknown kind", 8, 4096, QUMO_ERR_UNKNOWN_KIND},
                        Case{"buffer one byte short", QUMO_LOG_KIND_DR,
                             needed - 1, QUMO_ERR_NO_ROOM}}) {
    SCOPED_TRACE(c.name);
    // The preset text shows that a failing call leaves the buffer alone instead of storing a cut
    // path.
    char path[4096] = "untouched";
    EXPECT_EQ(QUMOLogFilePathGet(c.kind, path, c.size), -1);
    EXPECT_EQ(NUBCErrGet(), c.code);
    EXPECT_STREQ(path, "untouched");
  }
  char exact[4096];
  // The other side of the limit: exactly the needed size is enough.
  EXPECT_EQ(QUMOLogFilePathGet(QUMO_LOG_KIND_DR, exact, needed), 0);
}

TEST_F(LogStoreTest, UnknownKindsAreRefusedByEveryOperation) {
  EXPECT_EQ(QUMOLogAppend(3, 1, 0, "u", "e"), -1);
  EXPECT_EQ(NUBCErrGet(), QUMO_ERR_UNKNOWN_KIND);
  EXPECT_EQ(QUMOLogClean(3), -1);
  EXPECT_EQ(NUBCErrGet(), QUMO_ERR_UNKNOWN_KIND);
  char name[4096];
  // The call creates the file as well as naming it, so its absence after the failed dump means
  // that the dump removed it.
  ASSERT_EQ(NUBCFileITmpName("/tmp/qumolog", name, sizeof(name)), 0);
  EXPECT_EQ(QUMOLogGet1(3, name, "enu"), -1);
  EXPECT_EQ(NUBCErrGet(), QUMO_ERR_UNKNOWN_KIND);
  EXPECT_NE(access(name, F_OK), 0) << "a failed dump leaves no file";
}

TEST_F(LogStoreTest, DumpWritesRecordsOldestFirstTiesInInsertionOrder) {
  // Records go in out of time order. The two at time 1000 have levels 3 and then 1, so sorting
  // ties by level would swap them and fail the test.
  ASSERT_EQ(QUMOLogAppend(QUMO_LOG_KIND_DR, 2, 2000, "carol", "later"), 0);
  ASSERT_EQ(QUMOLogAppend(QUMO_LOG_KIND_DR, 3, 1000, "alice", "tie one"), 0);
  ASSERT_EQ(QUMOLogAppend(QUMO_LOG_KIND_DR, 1, 1000, "bob", "tie two"), 0);
  ASSERT_EQ(QUMOLogAppend(QUMO_LOG_KIND_DR, 1, 10, "dave", "earliest"), 0);

  const qumo::test::LogDump dump = DumpDrLog();
  ASSERT_EQ(dump.result, 4);
  ASSERT_EQ(dump.lines.size(), 4u);
  const struct {
    const char* level;
    time_t when;
    const char* user;
    const char* event;
  } expected[] = {{"1", 10, "dave", "earliest"},
                  {"3", 1000, "alice", "tie one"},
                  {"1", 1000, "bob", "tie two"},
                  {"2", 2000, "carol", "later"}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(dump.lines[i]);
    const Record record = ParseLine(dump.lines[i]);
    EXPECT_EQ(record.level, expected[i].level);
    // The expected text is converted in the current time zone instead of being written out, so the
    // test does not depend on where it runs.
    EXPECT_EQ(record.time, QUMOLogConvertTime1(expected[i].when));
    EXPECT_EQ(record.user, expected[i].user);
    EXPECT_EQ(record.event, expected[i].event);
    // The second and fourth fields are not part of the record; they just have to be filled.
    const std::vector<std::string> fields = SplitTabs(dump.lines[i]);
    EXPECT_FALSE(fields[1].empty());
    EXPECT_FALSE(fields[3].empty());
  }
}

TEST_F(LogStoreTest, WhatTheLineFormatCannotCarryBecomesASpace) {
  struct Case {
    const char* name;
    const char* user;
    const char* event;
    const char* dumped_user;
    const char* dumped_event;
  };
  // Each forbidden character turns into one space, so "\r\n" leaves two: "one\r\ntwo" becomes "one
  // two". A tab in the user would shift the later fields, while in the event, the last field, it
  // does no harm.
  const Case cases[] = {
      {"tab in user", "a\tb", "e", "a b", "e"},
      {"newline in user", "a\nb", "e", "a b", "e"},
      {"carriage return in user", "a\rb", "e", "a b", "e"},
      {"line breaks in event", "u", "one\r\ntwo\nthree", "u", "one  two three"},
      {"tabs in event stay", "u", "\tx\t\ty", "u", "\tx\t\ty"},
      {"non-ASCII kept", "J\xc3\xbcrgen", "caf\xc3\xa9", "J\xc3\xbcrgen",
       "caf\xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A log of its own for each case; otherwise the records of earlier cases would be counted in
    // the dump as well.
    const qumo::test::ScopedStateRoot fresh;
    ASSERT_EQ(QUMOLogAppend(QUMO_LOG_KIND_DR, 1, 5000, c.user, c.event), 0);
    const qumo::test::LogDump dump = DumpDrLog();
    ASSERT_EQ(dump.result, 1);
    ASSERT_EQ(dump.lines.size(), 1u);
    const Record record = ParseLine(dump.lines[0]);
    EXPECT_EQ(record.user, c.dumped_user);
    EXPECT_EQ(record.event, c.dumped_event);
  }
}

// Times around offset changes, in zones with whole-hour, half-hour and
// odd offsets, written by the dump exactly as QUMOLogConvertTime1 writes them.
TEST_F(LogStoreTest, DumpTimeTextEqualsConvertTime1InEveryZone) {
  // The single values sit on edges: just before and after the epoch, a leap day, and the last
  // second of year 9999 followed by the first of year 10000, where the year grows to five digits.
  std::vector<long long> times = {-86401,
                                  -1,
                                  0,
                                  1,
                                  951782400 /* 2000-02-29 */,
                                  253402300799 /* 9999-12-31 23:59:59 UTC */,
                                  253402300800,
                                  4102444800};
  // Every 7 minutes through March to May and September to November 2024,
  // where the zones below change their offsets.
  for (long long t = 1709251200; t < 1717200000; t += 420) times.push_back(t);
  // Seven minutes does not divide an hour, so the sampled minute moves from one hour to the next.
  // The two loops add 18926 and 18720 times, 37654 with the eight above.
  for (long long t = 1725148800; t < 1733011200; t += 420) times.push_back(t);
  std::string lines;
  for (const long long t : times) {
    // The event repeats the time as a number, so each dumped line carries the value its time text
    // has to match, wherever the line ends up in the order.
    lines += "1\t" + std::to_string(t) + "\tu\t" + std::to_string(t) + "\n";
  }
  ASSERT_EQ(Import(lines), static_cast<long long>(times.size()));

  // In these strings a positive offset lies west of Greenwich. "<+0545>-5:45" is therefore ahead
  // of UTC, and time 0 reads 05:45:00 there.
  std::vector<const char*> zones = {"UTC0", "EST5EDT,M3.2.0,M11.1.0",
                                    "ACST-9:30ACDT,M10.1.0,M4.1.0/3",
                                    "<+0545>-5:45", "<-0330>3:30"};
  // This zone exists only where the system has the leap-second files installed, so it is added
  // when found.
  if (access("/usr/share/zoneinfo/right/UTC", R_OK) == 0) {
    zones.push_back("right/UTC");  // counts leap seconds
  }
  for (const char* zone : zones) {
    SCOPED_TRACE(zone);
    // The records are imported once and dumped under each zone, which works because the time text
    // is made during the dump and not when a record is stored.
    qumo::test::ScopedEnv tz("TZ", zone);
    const qumo::test::LogDump dump = DumpDrLog();
    ASSERT_EQ(dump.result, static_cast<int>(times.size()));
    size_t mismatches = 0;
    for (const std::string& line : dump.lines) {
      const Record record = ParseLine(line);
      const time_t when = static_cast<time_t>(std::stoll(record.event));
      // The increment runs only for a line that differs. All differences are counted but just five
      // are printed, as one wrong offset could affect thousands of lines.
      if (record.time != QUMOLogConvertTime1(when) && ++mismatches <= 5) {
        ADD_FAILURE() << "time " << record.event << " dumped as " << record.time
                      << ", converted as " << QUMOLogConvertTime1(when);
      }
    }
    EXPECT_EQ(mismatches, 0u);
  }
}

TEST_F(LogStoreTest, ConvertedTimesSortAsTextInTimeOrder) {
  qumo::test::ScopedEnv tz("TZ", "UTC0");
  EXPECT_STREQ(QUMOLogConvertTime1(0), "1970/01/01 00:00:00");
  // 3723 seconds are 1 hour, 2 minutes and 3 seconds past midnight of the leap day.
  EXPECT_STREQ(QUMOLogConvertTime1(1709164800 + 3723), "2024/02/29 01:02:03");
  std::string previous;
  // The step is a little under 92 days and no whole number of days, so the date and the time of
  // day both vary between samples.
  for (long long t = 0; t < 4102444800; t += 7919993) {
    // Held as std::string so that EXPECT_LT compares characters; on plain pointers it would
    // compare addresses.
    const std::string text = QUMOLogConvertTime1(static_cast<time_t>(t));
    EXPECT_LT(previous, text) << "at " << t;
    previous = text;
  }
}

// A clean leaves one record saying who cleared the log: the account that
// QUMO_ACTING_USER names, else the process's own.
TEST_F(LogStoreTest, CleanLeavesOnlyTheRecordOfWhoCleared) {
  // Looked up from the real user id, the name expected when the environment gives none or an empty
  // one.
  const std::string own = getpwuid(getuid())->pw_name;
  const struct {
    const char* name;
    bool with_records;
    const char* acting;  // null: unset
    std::string user;
  } cases[] = {
      {"records, named account", true, "alice", "alice"},
      {"records, no account named", true, nullptr, own},
      {"records, empty name", true, "", own},
      {"absent log", false, "bob", "bob"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const qumo::test::ScopedStateRoot fresh;
    // A null value leaves the variable unset, which is a different case from an empty value,
    // though both must fall back to the process's own account.
    const qumo::test::ScopedEnv acting("QUMO_ACTING_USER", c.acting);
    if (c.with_records) {
      ASSERT_EQ(QUMOLogAppend(QUMO_LOG_KIND_DR, 3, 1, "u", "e"), 0);
      ASSERT_EQ(QUMOLogAppend(QUMO_LOG_KIND_DR, 1, 2, "v", "f"), 0);
    }
    // The clean takes its own timestamp somewhere between these two readings. The second may tick
    // over meanwhile, so either converted text is accepted below.
    const time_t before = time(nullptr);
    ASSERT_EQ(QUMOLogClean(QUMO_LOG_KIND_DR), 0);
    const time_t after = time(nullptr);
    const qumo::test::LogDump dump = DumpDrLog();
    ASSERT_EQ(dump.result, 1);
    ASSERT_EQ(dump.lines.size(), 1u);
    const Record record = ParseLine(dump.lines[0]);
    EXPECT_EQ(record.level, "2");
    EXPECT_EQ(record.user, c.user);
    EXPECT_EQ(record.event, "The disaster-recovery log was cleared.");
    EXPECT_TRUE(record.time == QUMOLogConvertTime1(before) ||
                record.time == QUMOLogConvertTime1(after))
        << record.time;

    // The log must still take records after a clean. This one is added to the clearing record,
    // which makes two.
    ASSERT_EQ(QUMOLogAppend(QUMO_LOG_KIND_DR, 1, 1, "u", "after"), 0);
    EXPECT_EQ(DumpDrLog().result, 2);
  }
}

// The clean and its record are one transaction: a record that cannot be
// written leaves every record there was.
TEST_F(LogStoreTest, CleanWhoseRecordFailsKeepsTheLog) {
  // These appends also create the store and its records table, which the trigger needs.
  ASSERT_EQ(QUMOLogAppend(QUMO_LOG_KIND_DR, 1, 1, "u", "e"), 0);
  ASSERT_EQ(QUMOLogAppend(QUMO_LOG_KIND_DR, 1, 2, "v", "f"), 0);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(StorePath().c_str(), &db), SQLITE_OK);
  // A record of this event can no longer be inserted.
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TRIGGER refuse BEFORE INSERT ON records"
                         " WHEN NEW.event LIKE '%was cleared.'"
                         " BEGIN SELECT RAISE(ABORT, 'refused'); END",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  // The trigger aborts the insert of the clearing record after the clean has begun, so the
  // deletion has to be rolled back with it and both records must still be dumped.
  EXPECT_EQ(QUMOLogClean(QUMO_LOG_KIND_DR), -1);
  EXPECT_EQ(NUBCErrGet(), QUMO_ERR_STORAGE);
  EXPECT_EQ(DumpDrLog().result, 2);
}

// A store written before empty texts were refused may still hold them.
TEST_F(LogStoreTest, DumpWritesAStoredEmptyTextAsADash) {
  // Creates the store and its table, so that the INSERT below has somewhere to go. QUMOLogAppend
  // itself refuses empty texts, hence the direct SQL.
  ASSERT_EQ(QUMOLogAppend(QUMO_LOG_KIND_DR, 1, 100, "u", "e"), 0);
  sqlite3* db = nullptr;
  ASSERT_EQ(
      sqlite3_open_v2(StorePath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
      SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db,
                         "INSERT INTO records(id, level, time, user, event) "
                         "VALUES (7, 1, 200, '', ''), (8, 2, 300, '', 'x')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  const qumo::test::LogDump dump = DumpDrLog();
  ASSERT_EQ(dump.lines.size(), 3u);
  std::vector<std::string> texts;
  for (const std::string& line : dump.lines) {
    const Record record = ParseLine(line);
    texts.push_back(record.user + "|" + record.event);
  }
  // Sorted because this test is about the texts and not the dump's order; "-" comes before "u" in
  // ASCII.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"-|-", "-|x", "u|e"}));
  for (const std::string& line : dump.lines) {
    // An empty field between two others would show as two tabs in a row.
    EXPECT_EQ(line.find("\t\t"), std::string::npos) << line;
  }
}

TEST_F(LogStoreTest, DumpOfAnAbsentLogIsAnEmptyFile) {
  char name[4096];
  ASSERT_EQ(NUBCFileITmpName("/tmp/qumolog", name, sizeof(name)), 0);
  // WriteFile wants a name relative to the root, so the root's path and the slash after it are cut
  // off. The old content must be gone after the dump, which proves that the file is emptied even
  // when there is nothing to write.
  root_.WriteFile(std::string(name).substr(root_.path().size() + 1), "stale");
  EXPECT_EQ(QUMOLogGet1(QUMO_LOG_KIND_DR, name, "enu"), 0);
  EXPECT_EQ(qumo::test::ReadFile(name), "");
  // Dumping an absent log must not create its store.
  EXPECT_NE(access(StorePath().c_str(), F_OK), 0);
  unlink(name);
}

// The dump writes only into the caller's own regular file with one name: a
// link, a second name of another file, a FIFO (which would block) or
// another account's file is refused and left as it is, never created.
TEST_F(LogStoreTest, DumpWritesOnlyTheCallersOwnRegularFile) {
  // Gives the dump something to write, so a write that slipped through would change a file's size
  // or the target's text.
  ASSERT_EQ(QUMOLogAppend(QUMO_LOG_KIND_DR, 1, 1, "u", "e"), 0);
  root_.WriteFile("target", "keep me");
  const std::string target = root_.Path("target");
  struct Case {
    const char* label;
    // Puts the object at the given name. A false return means the case cannot be set up here, for
    // example without root, and it is listed as skipped.
    std::function<bool(const std::string& name)> make;  // false: skip
    int code;
  };
  const Case cases[] = {
      {"missing", [](const std::string&) { return true; }, QUMO_ERR_IO},
      {"a link",
       [&](const std::string& name) {
         return symlink(target.c_str(), name.c_str()) == 0;
       },
       QUMO_ERR_UNSAFE},
      {"a second name of another file",
       [&](const std::string& name) {
         return link(target.c_str(), name.c_str()) == 0;
       },
       QUMO_ERR_UNSAFE},
      {"a FIFO",
       [](const std::string& name) { return mkfifo(name.c_str(), 0600) == 0; },
       QUMO_ERR_UNSAFE},
      {"another account's file",
       [&](const std::string& name) {
         root_.WriteFile(name.substr(root_.path().size() + 1), "theirs");
         // chown needs root and is not tried without it. If the file stayed the caller's own, the
         // dump would rightly accept it and the case would test nothing.
         return geteuid() == 0 && chown(name.c_str(), 65534, 65534) == 0;
       },
       QUMO_ERR_UNSAFE},
  };
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = root_.Path(std::string("dump-") + c.label);
    if (!c.make(name)) {
      skipped += std::string(skipped.empty() ? "" : ", ") + c.label;
      continue;
    }
    struct stat before = {};
    // lstat looks at the link itself, so replacing a link with a regular file would show as a
    // changed mode.
    const bool existed = lstat(name.c_str(), &before) == 0;
    EXPECT_EQ(QUMOLogGet1(QUMO_LOG_KIND_DR, name.c_str(), "enu"), -1);
    EXPECT_EQ(NUBCErrGet(), c.code);
    struct stat after = {};
    // Existence has to be the same before and after: the missing file is not created, and a
    // refused one is not removed, unlike the caller's own file after a failed dump.
    EXPECT_EQ(lstat(name.c_str(), &after) == 0, existed)
        << "created or removed";
    if (existed) {
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_size, before.st_size) << "written";
    }
    // Checked in each case, since writing through the link or the second name would alter this
    // file and not necessarily the name's own mode or size.
    EXPECT_EQ(qumo::test::ReadFile(target), "keep me");
  }
  if (!skipped.empty()) {
    GTEST_SKIP() << "giving a file to another account needs root: " << skipped;
  }
}

TEST_F(LogStoreTest, AFailedDumpRemovesItsFile) {
  // A file of this content lacks the header SQLite expects, so the store exists but cannot be read
  // as a database. The failure thus comes from the store while the dump file itself is acceptable.
  root_.WriteFile("var/log/qumolog/drlog.db", std::string(8192, 'x'));
  char name[4096];
  ASSERT_EQ(NUBCFileITmpName("/tmp/qumolog", name, sizeof(name)), 0);
  EXPECT_EQ(QUMOLogGet1(QUMO_LOG_KIND_DR, name, "enu"), -1);
  EXPECT_EQ(NUBCErrGet(), QUMO_ERR_STORAGE);
  EXPECT_NE(access(name, F_OK), 0);
}

TEST_F(LogStoreTest, AppendRefusesMissingTextsAndUnrepresentableTimes) {
  struct Case {
    const char* name;
    long long when;
    const char* user;
    const char* event;
  };
  // 1LL << 40 seconds is roughly 34,800 years, far outside the range the log accepts in either
  // direction.
  for (const Case& c :
       {Case{"no user", 1, nullptr, "e"}, Case{"no event", 1, "u", nullptr},
        Case{"empty user", 1, "", "e"}, Case{"empty event", 1, "u", ""},
        Case{"time far in the future", 1LL << 40, "u", "e"},
        Case{"time far in the past", -(1LL << 40), "u", "e"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QUMOLogAppend(QUMO_LOG_KIND_DR, 1, static_cast<time_t>(c.when),
                            c.user, c.event),
              -1);
    EXPECT_EQ(NUBCErrGet(), QUMO_ERR_BAD_ARGUMENT);
  }
  // A result of 0 shows that none of the refused calls stored anything.
  EXPECT_EQ(DumpDrLog().result, 0);
}

TEST_F(LogStoreTest, ImportAddsEveryLineInTimeOrder) {
  // Preset to a value no line here could give, so the 0 checked below must have been written by
  // the import.
  size_t failed_line = 99;
  // The fields are level, time, user and event, and tabs after the third belong to the event. The
  // lines are given newest first and must come out as -5, 100 and 300. The CR of the first line is
  // stripped, and negative levels and times are allowed.
  ASSERT_EQ(Import("3\t300\tcarol\tthird\twith tab\r\n"
                   "1\t100\talice\t-\n"
                   "-4\t-5\tbob\tbefore the epoch\n",
                   &failed_line),
            3);
  EXPECT_EQ(failed_line, 0u);
  const qumo::test::LogDump dump = DumpDrLog();
  ASSERT_EQ(dump.lines.size(), 3u);
  const Record first = ParseLine(dump.lines[0]);
  EXPECT_EQ(first.level, "-4");
  EXPECT_EQ(first.time, QUMOLogConvertTime1(-5));
  EXPECT_EQ(first.event, "before the epoch");
  EXPECT_EQ(ParseLine(dump.lines[1]).event, "-");
  EXPECT_EQ(ParseLine(dump.lines[2]).event, "third\twith tab");
}

TEST_F(LogStoreTest, ImportIsAllOrNothing) {
  // The one record that must outlast each failed import; the count of 1 below refers to it.
  ASSERT_EQ(QUMOLogAppend(QUMO_LOG_KIND_DR, 1, 1, "u", "kept"), 0);
  struct Case {
    const char* name;
    std::string text;
    size_t failed_line;
  };
  const Case cases[] = {
      {"no user field", "1\t10\tu\tok\n2\t20\n", 2},
      {"level not a number", "x\t10\tu\te\n", 1},
      {"level with trailing text", "1a\t10\tu\te\n", 1},
      {"level beyond int", "4294967296\t10\tu\te\n", 1},
      {"epoch with a space", "1\t 10\tu\te\n", 1},
      {"epoch beyond range", "1\t99999999999999999999\tu\te\n", 1},
      {"empty line", "1\t10\tu\te\n\n1\t10\tu\te\n", 2},
      {"no tabs", "hello\n", 1},
      {"empty user", "1\t10\tu\te\n1\t10\t\te\n", 2},
      {"empty event", "1\t10\tu\t\n", 1},
      {"NUL byte", std::string("1\t10\tu\te\0x\n", 11), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t failed_line = 0;
    EXPECT_EQ(Import(c.text, &failed_line), -1);
    EXPECT_EQ(failed_line, c.failed_line);
    EXPECT_EQ(NUBCErrGet(), QUMO_ERR_BAD_TEXT);
    EXPECT_EQ(DumpDrLog().result, 1) << "nothing of a failed import is kept";
  }
}

// Appenders, dumpers and a cleaner in separate processes: every dump reads
// whole, well-formed lines, and the store stays sound.
TEST_F(LogStoreTest, ConcurrentProcessesNeverCorruptTheStore) {
  constexpr int kAppenders = 4;
  constexpr int kDumpers = 3;
  constexpr int kRecordsEach = 150;
  // The lambdas report through return codes, because a GoogleTest failure recorded in a child
  // process is not seen by the parent. 1 stands for a failed or miscounted dump, 2 for a malformed
  // line.
  auto check_dumps = [](int rounds) {
    for (int round = 0; round < rounds; ++round) {
      const qumo::test::LogDump dump = DumpDrLog();
      if (dump.result < 0 ||
          dump.lines.size() != static_cast<size_t>(dump.result)) {
        return 1;
      }
      // An appender's records, and the record each clean leaves.
      for (const std::string& line : dump.lines) {
        const std::vector<std::string> fields = SplitTabs(line);
        // The events written here contain no tabs, so a whole line has exactly six fields. A torn
        // or merged line would break the count or the start of the event.
        if (fields.size() != 6 ||
            (fields[5].rfind("event ", 0) != 0 &&
             fields[5] != "The disaster-recovery log was cleared.")) {
          return 2;
        }
      }
    }
    return 0;
  };
  auto append = [](int writer) {
    for (int i = 0; i < kRecordsEach; ++i) {
      const std::string user = "writer" + std::to_string(writer);
      const std::string event = "event " + std::to_string(i);
      // Levels run from 1 to 3 and times from 1000 to 1006, so many records of different writers
      // share a time. The last one, i = 149, has level 3 and time 1002.
      if (QUMOLogAppend(QUMO_LOG_KIND_DR, 1 + i % 3, 1000 + i % 7, user.c_str(),
                        event.c_str()) != 0) {
        return 1;
      }
    }
    return 0;
  };

  // Seven children: indexes 0 to 3 append and 4 to 6 dump, 20 times each.
  ASSERT_TRUE(qumo::test::RunInChildren(kAppenders + kDumpers, [&](int index) {
    return index < kAppenders ? append(index) : check_dumps(20);
  }));
  const qumo::test::LogDump all = DumpDrLog();
  // 4 writers with 150 records each make 600; a lost or doubled append would change the number.
  EXPECT_EQ(all.result, kAppenders * kRecordsEach);

  ASSERT_TRUE(
      qumo::test::RunInChildren(kAppenders + kDumpers + 1, [&](int index) {
        // Eight children now: 0 cleans, 1 to 4 append and 5 to 7 dump. How many records are left
        // depends on when the last clean ran, so no total is checked afterwards.
        if (index == 0) {
          for (int i = 0; i < 10; ++i) {
            if (QUMOLogClean(QUMO_LOG_KIND_DR) != 0) return 1;
          }
          return 0;
        }
        return index <= kAppenders ? append(index) : check_dumps(10);
      }));

  sqlite3* db = nullptr;
  // Opened read-only, so the check cannot change the file it examines.
  ASSERT_EQ(
      sqlite3_open_v2(StorePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
      SQLITE_OK);
  sqlite3_stmt* check = nullptr;
  ASSERT_EQ(
      sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr),
      SQLITE_OK);
  ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)),
               "ok");
  // The statement has to be finalized before the close, since sqlite3_close refuses while one is
  // open, and after the comparison, since the column text is no longer valid once it is finalized.
  sqlite3_finalize(check);
  sqlite3_close(db);
}

}  // namespace
