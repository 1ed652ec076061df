/*
 * Writes retention runs and their owed log records to the retention store, passes those log
 * records on to the disaster-recovery log, and reads the runs back as JSON. RecordRun adds a row
 * to runs and one to pending_logs under the same run id, inside a transaction the caller holds.
 * Once that is committed, WritePendingLogs appends each pending record to the log and deletes its
 * row. ReadRuns derives a run's "logged" flag from whether such a row is left, so no separate flag
 * has to be kept in step.
 */
#include "run_records.h"

#include <json/json.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>

#include <vector>

#include "acting_user.h"
#include "compact_json.h"
#include "error_state.h"
#include "export.h"
#include "fault_switch.h"
#include "qumo_appliance.h"
#include "qumo_log.h"
#include "strict_json.h"

namespace qumo::system {
namespace {

// The id is left out so that SQLite assigns it. The parameter numbers follow the column list and
// are bound by number in RecordRun, so both must change together.
constexpr char kInsertRun[] =
    "INSERT INTO runs(prefix, name, time, policy, target_existed, outcome,"
    " kept, removed, started_by, account, zone, waited, removed_snapshots)"
    " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)";

constexpr char kInsertPendingLog[] =
    "INSERT INTO pending_logs(run_id, key, level, time, user, event)"
    " VALUES(?1, ?2, ?3, ?4, ?5, ?6)";

// One statement for both uses: with -1 the first test holds for every row, with 7 only the row of
// run 7 matches. Ordering by run id gives oldest first.
constexpr char kSelectPendingLogs[] =
    "SELECT run_id, key, level, time, user, event FROM pending_logs"
    " WHERE ?1 < 0 OR run_id = ?1 ORDER BY run_id";

// RunToJson reads these columns by position, so a new one belongs at the end. With ?1 = 0 the
// filter on prefix and name has no effect. The EXISTS is column 9 and is 1 while the run's log
// record is pending.
constexpr char kSelectRuns[] =
    "SELECT id, prefix, name, time, policy, target_existed, outcome, kept,"
    " removed, EXISTS(SELECT 1 FROM pending_logs WHERE run_id = runs.id),"
    " started_by, account, zone, waited, removed_snapshots"
    " FROM runs WHERE ?1 = 0 OR (prefix = ?2 AND name = ?3) ORDER BY id";

// A key that no other log record has: 128 random bits, so that a store
// made anew (its run ids starting again at 1) never meets the keys of an
// earlier one in the log.
bool NewLogKey(std::string* key) {
  unsigned char bytes[16];
  size_t got = 0;
  // getrandom may return fewer bytes than asked for, so the loop goes on from where the last call
  // stopped until all 16 are filled.
  while (got < sizeof(bytes)) {
    const ssize_t n = getrandom(bytes + got, sizeof(bytes) - got, 0);
    if (n < 0) {
      QUMO_RECORD_FAILURE(QUMO_ERR_IO);
      return false;
    }
    got += static_cast<size_t>(n);
  }
  // Two hex digits for each of 16 bytes and a terminator make 33 characters. Each snprintf writes
  // its own terminator, which the next one overwrites; the last byte's digits go to 30 and 31 and
  // its terminator to 32.
  char text[sizeof(bytes) * 2 + 1];
  for (size_t i = 0; i < sizeof(bytes); ++i) {
    snprintf(text + 2 * i, 3, "%02x", bytes[i]);
  }
  *key = std::string("retention-run:") + text;
  return true;
}

// An absent count becomes SQL NULL and not 0, so that "not known" and "none" stay apart when
// RunToJson reads the row.
bool BindOptional(sqlite3_stmt* statement, int index,
                  const std::optional<long long>& value) {
  if (value) return BindInt64(statement, index, *value);
  if (sqlite3_bind_null(statement, index) != SQLITE_OK) {
    QUMO_RECORD_STORAGE_FAILURE();
    return false;
  }
  return true;
}

bool BindOptionalText(sqlite3_stmt* statement, int index,
                      const std::optional<std::string>& value) {
  if (value) return BindText(statement, index, *value);
  if (sqlite3_bind_null(statement, index) != SQLITE_OK) {
    QUMO_RECORD_STORAGE_FAILURE();
    return false;
  }
  return true;
}

// For columns that are not NULL only: SQLite returns a null pointer for NULL, from which no string
// may be built. Callers read NOT NULL columns or test the type first.
std::string ColumnText(sqlite3_stmt* rows, int column) {
  return std::string(
      reinterpret_cast<const char*>(sqlite3_column_text(rows, column)),
      static_cast<size_t>(sqlite3_column_bytes(rows, column)));
}

Json::Value RunToJson(sqlite3_stmt* rows) {
  auto optional_count = [rows](int column) {
    return sqlite3_column_type(rows, column) == SQLITE_NULL
               ? Json::Value(Json::nullValue)
               : Json::Value(Json::Int64(sqlite3_column_int64(rows, column)));
  };
  Json::Value run(Json::objectValue);
  run["id"] = Json::Int64(sqlite3_column_int64(rows, 0));
  run["prefix"] = ColumnText(rows, 1);
  run["name"] = ColumnText(rows, 2);
  run["time"] = Json::Int64(sqlite3_column_int64(rows, 3));
  run["policy"] = sqlite3_column_type(rows, 4) == SQLITE_NULL
                      ? Json::Value(Json::nullValue)
                      : Json::Value(ColumnText(rows, 4));
  run["target_existed"] = sqlite3_column_int64(rows, 5) != 0;
  run["outcome"] = ColumnText(rows, 6);
  run["kept"] = optional_count(7);
  run["removed"] = optional_count(8);
  // Turned round from the query: a pending row gives 1 and so false, no pending row gives 0 and so
  // true.
  run["logged"] = sqlite3_column_int64(rows, 9) == 0;
  auto optional_text = [rows](int column) {
    return sqlite3_column_type(rows, column) == SQLITE_NULL
               ? Json::Value(Json::nullValue)
               : Json::Value(ColumnText(rows, column));
  };
  // Runs recorded before these columns say null.
  run["started_by"] = optional_text(10);
  run["account"] = optional_text(11);
  run["zone"] = optional_text(12);
  // SQLite reads NULL as 0, so unlike the three members above, a run from before this column says
  // false and not null.
  run["waited"] = sqlite3_column_int64(rows, 13) != 0;
  // Begins as an empty array, so a run whose column is NULL still lists its removals as an array.
  Json::Value removed(Json::arrayValue);
  if (sqlite3_column_type(rows, 14) != SQLITE_NULL) {
    qumo::common::ParseStrictJson(ColumnText(rows, 14).c_str(), &removed);
  }
  run["removed_snapshots"] = removed;
  return run;
}

// A run that removed nothing stores an empty array, not NULL; NULL is left to rows written before
// the column existed.
std::string RemovedSnapshotsText(const std::vector<RemovedSnapshot>& list) {
  Json::Value removed(Json::arrayValue);
  for (const RemovedSnapshot& snapshot : list) {
    Json::Value entry(Json::objectValue);
    entry["name"] = snapshot.name;
    entry["time"] = Json::Int64(snapshot.time);
    removed.append(entry);
  }
  return qumo::common::CompactJson(removed);
}

// The members stand in the order of the columns of kSelectPendingLogs, and ReadPendingLogs fills
// them by position, so neither order can change alone.
struct PendingLog {
  long long run_id;
  std::string key;
  int level;
  time_t when;
  std::string user;
  std::string event;
};

// Collects all rows before returning, so the SELECT is finished by the time WritePendingLogs
// appends to the log and deletes from the same table. After a failure |pending| may hold part of
// the rows.
bool ReadPendingLogs(sqlite3* db, long long id,
                     std::vector<PendingLog>* pending) {
  Statement rows = Prepare(db, kSelectPendingLogs);
  if (rows == nullptr || !BindInt64(rows.get(), 1, id)) return false;
  int status;
  while ((status = sqlite3_step(rows.get())) == SQLITE_ROW) {
    pending->push_back(
        {sqlite3_column_int64(rows.get(), 0), ColumnText(rows.get(), 1),
         sqlite3_column_int(rows.get(), 2),
         static_cast<time_t>(sqlite3_column_int64(rows.get(), 3)),
         ColumnText(rows.get(), 4), ColumnText(rows.get(), 5)});
  }
  if (status != SQLITE_DONE) {
    QUMO_RECORD_STORAGE_FAILURE();
    return false;
  }
  return true;
}

bool ForgetPendingLog(sqlite3* db, long long run_id) {
  Statement remove = Prepare(db, "DELETE FROM pending_logs WHERE run_id = ?1");
  return remove != nullptr && BindInt64(remove.get(), 1, run_id) &&
         StepToEnd(remove.get());
}

}  // namespace

// The account whose set started the run, which the detached run inherits.
std::string RunLogUser() { return ActingUser(); }

std::string RunStartedBy() {
  const char* said = getenv("QUMO_RUN_STARTED_BY");
  if (said != nullptr) {
    // The comparison is exact, so "Schedule" counts as not said. Returning the known word keeps
    // any other text from the environment out of the run's record.
    for (const char* known : {"schedule", "request", "command"}) {
      if (strcmp(said, known) == 0) return known;
    }
  }
  return "save";
}

bool RecordRun(sqlite3* db, const RunRecord& run, const RunLog& log,
               time_t when, long long* id) {
  std::string key;
  // The key is made before anything is inserted, so a failure to get random bytes leaves no row
  // behind.
  if (!NewLogKey(&key)) return false;
  Statement insert = Prepare(db, kInsertRun);
  // The chain stops at the first bind that fails, and StepToEnd comes last, so the row is inserted
  // only with all thirteen values bound.
  if (insert == nullptr || !BindText(insert.get(), 1, run.target.prefix) ||
      !BindText(insert.get(), 2, run.target.name) ||
      !BindInt64(insert.get(), 3, when) ||
      !BindOptionalText(insert.get(), 4, run.policy) ||
      !BindInt64(insert.get(), 5, run.target_existed ? 1 : 0) ||
      !BindText(insert.get(), 6, run.outcome) ||
      !BindOptional(insert.get(), 7, run.kept) ||
      !BindOptional(insert.get(), 8, run.removed) ||
      !BindText(insert.get(), 9, run.started_by) ||
      !BindText(insert.get(), 10, run.account) ||
      !BindOptionalText(insert.get(), 11, run.zone) ||
      !BindInt64(insert.get(), 12, run.waited ? 1 : 0) ||
      !BindText(insert.get(), 13,
                RemovedSnapshotsText(run.removed_snapshots)) ||
      !StepToEnd(insert.get())) {
    return false;
  }
  *id = sqlite3_last_insert_rowid(db);
  // If this second insert fails, the run's row is already in the transaction and |*id| is set. The
  // caller must therefore not commit after false, or the run would stand without its log record
  // and read as logged.
  Statement pending = Prepare(db, kInsertPendingLog);
  return pending != nullptr && BindInt64(pending.get(), 1, *id) &&
         BindText(pending.get(), 2, key) &&
         BindInt64(pending.get(), 3, log.level) &&
         BindInt64(pending.get(), 4, when) &&
         BindText(pending.get(), 5, RunLogUser()) &&
         BindText(pending.get(), 6, log.event) && StepToEnd(pending.get());
}

bool WritePendingLogs(sqlite3* db, long long id) {
  std::vector<PendingLog> pending;
  if (!ReadPendingLogs(db, id, &pending)) return false;
  bool all = true;
  for (const PendingLog& log : pending) {
    // A failed append keeps its row pending and the loop moves on, so one bad record does not hold
    // up those after it; the result is still false.
    if (QUMOLogAppendOnce(QUMO_LOG_KIND_DR, log.key.c_str(), log.level,
                          log.when, log.user.c_str(), log.event.c_str()) < 0) {
      all = false;
      continue;
    }
    Step("QUMORETENTIONRunPolicy:logged");
    // Deleted only after the append succeeded. If this fails, the log has the record while the row
    // remains, and a later call appends again under the same stored key, which is why the key is
    // saved with the row and not made here.
    if (!ForgetPendingLog(db, log.run_id)) all = false;
  }
  return all;
}

bool ReadRuns(sqlite3* db, const RetentionTarget* target, Json::Value* runs) {
  *runs = Json::Value(Json::arrayValue);
  Statement rows = Prepare(db, kSelectRuns);
  // The pointer test binds as 0 or 1, which the query reads as "all runs" or "this target".
  // Without a target the other two parameters are bound but do not matter.
  if (rows == nullptr || !BindInt64(rows.get(), 1, target != nullptr) ||
      !BindText(rows.get(), 2, target != nullptr ? target->prefix : "") ||
      !BindText(rows.get(), 3, target != nullptr ? target->name : "")) {
    return false;
  }
  int status;
  // Rows are appended as they come, so after a failure |*runs| may hold only the earlier ones and
  // should be discarded.
  while ((status = sqlite3_step(rows.get())) == SQLITE_ROW) {
    runs->append(RunToJson(rows.get()));
  }
  if (status != SQLITE_DONE) {
    QUMO_RECORD_STORAGE_FAILURE();
    return false;
  }
  return true;
}

}  // namespace qumo::system

QUMO_EXPORT int QUMORetentionRunsJsonGet(char** text) {
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  if (text == nullptr) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return -1;
  }
  Json::Value runs(Json::arrayValue);
  qumo::system::Database db;
  const qumo::system::OpenResult opened =
      qumo::system::OpenRetentionStore(false, &db);
  // Only a failed opening is an error. A store that does not exist yet skips the read and returns
  // an empty array with 0, since no run has been recorded.
  if (opened == qumo::system::OpenResult::kFailed) return -1;
  if (opened == qumo::system::OpenResult::kOpened &&
      !qumo::system::ReadRuns(db.get(), nullptr, &runs)) {
    return -1;
  }
  // |*text| is set only once the copy exists, so a failing call leaves the caller's pointer as it
  // was.
  char* copy = qumo::system::CopyToMalloc(qumo::common::CompactJson(runs));
  if (copy == nullptr) return -1;
  *text = copy;
  return 0;
}
