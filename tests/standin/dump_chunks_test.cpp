// The records the log store keeps ready for a dump: whatever changes the
// log, a dump that copies the kept chunks says what a dump read wholly
// from the table says.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "nubc.h"
#include "qumo_appliance.h"
#include "qumo_log.h"
#include "tests/support/child_report.h"
#include "tests/support/held_step.h"
#include "tests/support/log_dump.h"
#include "tests/support/scoped_env.h"
#include "tests/support/state_root.h"

namespace {

using qumo::test::DumpDrLog;

class DumpChunksTest : public ::testing::Test {
 public:
  // Enough records for more than one chunk of about a megabyte.
  static constexpr int kRecords = 12000;

  void SetUp() override {
    std::string lines;
    for (int i = 0; i < kRecords; ++i) {
      lines += std::to_string(1 + i % 3) + "\t" +
               std::to_string(1704067200 + 37 * i) + "\tuser" +
               std::to_string(i % 50) + "\treplication job " +
               std::to_string(i) +
               " finished after a long wait, gr\xC3\xB6\xC3\x9F"
               "e\n";
    }
    ASSERT_EQ(Import(lines), kRecords);
    // The first dump reads the table and keeps what it read.
    ASSERT_EQ(DumpDrLog().result, kRecords);
    ASSERT_GT(SqlCount("SELECT count(*) FROM dump_chunks"), 1);
  }

  // Imports |text|, lines of the bulk format.
  long long Import(const std::string& text) {
    FILE* lines = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    const long long count = QUMOLogImport(QUMO_LOG_KIND_DR, lines, nullptr);
    fclose(lines);
    return count;
  }

  // Runs |sql| on the store as another connection would.
  long long SqlCount(const std::string& sql) const {
    sqlite3* db = nullptr;
    long long count = -1;
    if (sqlite3_open(root_.Path("var/log/qumolog/drlog.db").c_str(), &db) ==
        SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) ==
              SQLITE_OK &&
          sqlite3_step(statement) == SQLITE_ROW) {
        count = sqlite3_column_int64(statement, 0);
      }
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
  }

  // A connection of another process's kind that holds the store's write
  // lock until it is closed: dumps then keep no new chunks, so each reads
  // the same mix of chunks and table.
  sqlite3* HoldWrites() const {
    sqlite3* db = nullptr;
    if (sqlite3_open(root_.Path("var/log/qumolog/drlog.db").c_str(), &db) !=
            SQLITE_OK ||
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) !=
            SQLITE_OK) {
      sqlite3_close(db);
      return nullptr;
    }
    return db;
  }

  // The dump as the chunks and the table give it, then as the table alone.
  void ExpectDumpAsFromTheTable(const std::string& why) const {
    SCOPED_TRACE(why);
    const qumo::test::LogDump kept = DumpDrLog();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(root_.Path("var/log/qumolog/drlog.db").c_str(), &db),
              SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db, "DELETE FROM dump_chunks", nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
    const qumo::test::LogDump table = DumpDrLog();
    EXPECT_EQ(kept.result, table.result);
    EXPECT_EQ(kept.text, table.text);
  }

  qumo::test::ScopedStateRoot root_;
};

TEST_F(DumpChunksTest, ADumpOfKeptChunksIsTheDumpOfTheTable) {
  const struct {
    const char* name;
    std::function<void(DumpChunksTest*)> change;
  } changes[] = {
      {"nothing changed", [](DumpChunksTest*) {}},
      {"a record after every chunk",
       [](DumpChunksTest*) {
         ASSERT_EQ(QUMOLogAppend(QUMO_LOG_KIND_DR, 2, 1900000000, "late",
                                 "appended last"),
                   0);
       }},
      {"records inside the first chunk's range and before it",
       [](DumpChunksTest* test) {
         ASSERT_EQ(test->Import("3\t1704067237\tinside\tin the first chunk\n"
                                "1\t1600000000\tbefore\tbefore every chunk\n"),
                   2);
       }},
      {"a record at the same second as a chunk's last record",
       [](DumpChunksTest*) {
         ASSERT_EQ(QUMOLogAppend(QUMO_LOG_KIND_DR, 1,
                                 1704067200 + 37 * (kRecords / 2), "tie",
                                 "same second"),
                   0);
       }},
      {"a clean",
       [](DumpChunksTest*) { ASSERT_EQ(QUMOLogClean(QUMO_LOG_KIND_DR), 0); }},
  };
  for (const auto& c : changes) {
    c.change(this);
    // Each check ends with the table's own dump, which keeps chunks anew.
    ExpectDumpAsFromTheTable(c.name);
    if (HasFatalFailure()) return;
  }
}

TEST_F(DumpChunksTest, KeptChunksAreDumpedInTheTimeZoneOfTheDump) {
  qumo::test::ScopedEnv zone("TZ", "Asia/Kolkata");
  ExpectDumpAsFromTheTable("another zone than the chunks were kept in");
  const qumo::test::LogDump dump = DumpDrLog();
  ASSERT_FALSE(dump.lines.empty());
  EXPECT_NE(dump.lines[0].find("2024/01/01 05:30:00"), std::string::npos)
      << dump.lines[0];
}

TEST_F(DumpChunksTest, ADumpWhileAnotherProcessWritesIsWholeAndKeepsNothing) {
  ASSERT_EQ(QUMOLogAppend(QUMO_LOG_KIND_DR, 2, 1900000000, "late", "x"), 0);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(root_.Path("var/log/qumolog/drlog.db").c_str(), &db),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "DELETE FROM dump_chunks; BEGIN IMMEDIATE",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const qumo::test::LogDump dump = DumpDrLog();
  EXPECT_EQ(dump.result, kRecords + 1);
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(SqlCount("SELECT count(*) FROM dump_chunks"), 0);
}

std::string ResultAndText(const qumo::test::LogDump& dump) {
  return std::to_string(dump.result) + "\n" + dump.text;
}

// Helper threads make the lines of a dump; whatever they are, the file is
// the one the caller makes alone, kept chunks and records of the table
// mixed.
TEST_F(DumpChunksTest, ADumpOnHelperThreadsIsTheDumpOfTheCallerAlone) {
  // Records before every chunk, inside the first (which drops it) and
  // after every chunk.
  ASSERT_EQ(Import("3\t1704067237\tinside\tin the first chunk\n"
                   "1\t1600000000\tbefore\tbefore every chunk\n"),
            2);
  ASSERT_EQ(QUMOLogAppend(QUMO_LOG_KIND_DR, 2, 1900000000, "late", "last"), 0);
  ASSERT_GT(SqlCount("SELECT count(*) FROM dump_chunks"), 0);
  sqlite3* writer = HoldWrites();
  ASSERT_NE(writer, nullptr);

  qumo::test::LogDump alone;
  {
    qumo::test::ScopedEnv no_threads("QUMO_FAIL", "QUMOLogGet1:thread-start");
    alone = DumpDrLog();
  }
  ASSERT_EQ(alone.result, kRecords + 3);
  for (const char* allowed : {"QUMOLogGet1:thread-start=1", ""}) {
    SCOPED_TRACE(allowed);
    qumo::test::ScopedEnv threads("QUMO_FAIL", allowed);
    EXPECT_EQ(ResultAndText(DumpDrLog()), ResultAndText(alone));
  }
  // The one helper there is holds its first part until let go: what it
  // formats is in the file.
  qumo::test::HeldStep held("QUMOLogGet1:helper-formats", [] {
    setenv("QUMO_FAIL", "QUMOLogGet1:thread-start=1", 1);
    return ResultAndText(DumpDrLog());
  });
  EXPECT_TRUE(held.held()) << "no helper thread took a part";
  EXPECT_EQ(held.Release(), ResultAndText(alone));

  sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
  EXPECT_EQ(SqlCount("SELECT count(*) FROM dump_chunks WHERE first_id <= "
                     "(SELECT min(id) FROM records WHERE user = 'inside')"
                     " AND last_id >= "
                     "(SELECT min(id) FROM records WHERE user = 'inside')"),
            0)
      << "the dumps kept chunks while another process wrote";
}

// How a dump that fails part way ended in a child process, as a text.
std::string DumpEnd(int result, int error, const char* name) {
  return std::to_string(result) + " error " + std::to_string(error) +
         (access(name, F_OK) == 0 ? " file left" : " no file");
}

// A dump that fails part way leaves no file and says what failed, whether
// helpers made its lines or the caller alone.
TEST_F(DumpChunksTest, ADumpThatFailsPartWayRemovesItsFile) {
  const std::string expected_io =
      "-1 error " + std::to_string(QUMO_ERR_IO) + " no file";
  for (const char* threads : {"", "QUMOLogGet1:thread-start"}) {
    SCOPED_TRACE(*threads == '\0' ? "helpers" : "the caller alone");
    qumo::test::ScopedEnv fail("QUMO_FAIL", threads);
    // A write past the file size limit fails (EFBIG, the signal ignored).
    const std::string ended = qumo::test::ReportFromChild([] {
      signal(SIGXFSZ, SIG_IGN);
      const struct rlimit small = {512 << 10, 512 << 10};
      char name[4096];
      std::string end = "no limit or name";
      if (setrlimit(RLIMIT_FSIZE, &small) == 0 &&
          NUBCFileITmpName("/tmp/qumolog", name, sizeof(name)) == 0) {
        const int result = QUMOLogGet1(QUMO_LOG_KIND_DR, name, "enu");
        end = DumpEnd(result, NUBCErrGet(), name);
        unlink(name);
      }
      return end;
    });
    EXPECT_EQ(ended, expected_io);
  }

  // A kept chunk cut short ends in bytes that are no record.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(root_.Path("var/log/qumolog/drlog.db").c_str(), &db),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "UPDATE dump_chunks SET records ="
                         " substr(records, 1, length(records) - 5)"
                         " WHERE first_id = (SELECT min(first_id)"
                         " FROM dump_chunks)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  for (const char* threads : {"", "QUMOLogGet1:thread-start"}) {
    SCOPED_TRACE(*threads == '\0' ? "helpers" : "the caller alone");
    qumo::test::ScopedEnv fail("QUMO_FAIL", threads);
    char name[4096];
    ASSERT_EQ(NUBCFileITmpName("/tmp/qumolog", name, sizeof(name)), 0);
    const int result = QUMOLogGet1(QUMO_LOG_KIND_DR, name, "enu");
    EXPECT_EQ(DumpEnd(result, NUBCErrGet(), name),
              "-1 error " + std::to_string(QUMO_ERR_STORAGE) + " no file");
    unlink(name);
  }
}

long long FileBytes(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 ? status.st_size : 0;
}

// What a query of every record must hold counts the records once, not
// their kept copies; and asking never waits for a writer.
TEST_F(DumpChunksTest, RecordBytesLeaveOutTheKeptChunksAndNeverWait) {
  const std::string store = root_.Path("var/log/qumolog/drlog.db");
  const long long kept =
      SqlCount("SELECT sum(length(records)) FROM dump_chunks");
  ASSERT_GT(kept, 0);
  EXPECT_EQ(QUMOLogRecordBytes(QUMO_LOG_KIND_DR),
            FileBytes(store) + FileBytes(store + "-wal") - kept);

  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(store.c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "PRAGMA journal_mode=DELETE; BEGIN EXCLUSIVE",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(QUMOLogRecordBytes(QUMO_LOG_KIND_DR),
            FileBytes(store) + FileBytes(store + "-wal"));
  sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
}

}  // namespace
