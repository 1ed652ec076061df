#include "snapshot_store.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include <string_view>

#include "decimal.h"
#include "error_state.h"
#include "export.h"
#include "fault_switch.h"
#include "import_lines.h"
#include "qumo_appliance.h"

namespace qumo::system {
namespace {

constexpr char kInsertSnapshot[] =
    "INSERT INTO snapshots(prefix, target, name, time) VALUES(?1, ?2, ?3, ?4)"
    " ON CONFLICT(prefix, target, name) DO NOTHING";

constexpr char kTargetRegistered[] =
    "SELECT 1 FROM targets WHERE kind = ?1 AND name = ?2";

// "snap-YYYYMMDD-HHMMSS" after the UTC time |when|.
std::string GeneratedName(time_t when) {
  struct tm utc = {};
  char text[64];
  if (gmtime_r(&when, &utc) == nullptr ||
      strftime(text, sizeof(text), "snap-%Y%m%d-%H%M%S", &utc) == 0) {
    return "snap-" + std::to_string(static_cast<long long>(when));
  }
  return text;
}

// A name that the tool's list shows on one line: not empty, no control
// characters.
bool IsSnapshotName(const char* name) {
  if (*name == '\0') return false;
  for (const char* c = name; *c != '\0'; ++c) {
    if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F) return false;
  }
  return true;
}

// 1 when |target| of |kind| is registered, 0 when not, -1 on failure.
int Registered(sqlite3* db, int kind, const char* target) {
  Statement lookup = Prepare(db, kTargetRegistered);
  if (lookup == nullptr || !BindInt64(lookup.get(), 1, kind) ||
      !BindText(lookup.get(), 2, target)) {
    return -1;
  }
  switch (sqlite3_step(lookup.get())) {
    case SQLITE_ROW:
      return 1;
    case SQLITE_DONE:
      return 0;
    default:
      QUMO_RECORD_STORAGE_FAILURE();
      return -1;
  }
}

// Inserts snapshots through one prepared statement; Insert answers 1 when
// the name is taken.
class SnapshotInserter {
 public:
  SnapshotInserter(sqlite3* db, const RetentionTarget& target)
      : db_(db), target_(target), insert_(Prepare(db, kInsertSnapshot)) {}

  bool ready() const { return insert_ != nullptr; }

  int Insert(const std::string& name, time_t when) {
    sqlite3_stmt* insert = insert_.get();
    sqlite3_reset(insert);
    if (!BindText(insert, 1, target_.prefix) ||
        !BindText(insert, 2, target_.name) || !BindText(insert, 3, name) ||
        !BindInt64(insert, 4, when) || !StepToEnd(insert)) {
      return -1;
    }
    return sqlite3_changes(db_) == 1 ? 0 : 1;
  }

 private:
  sqlite3* db_;
  RetentionTarget target_;
  Statement insert_;
};

// How far ahead of the appliance's clock a snapshot time may be: a clock
// set a little wrong, not a time to come.
constexpr time_t kLatestAhead = 86400;

// A time the appliance can have taken a snapshot at: from 1970 to a day
// ahead of its clock. A time far off would take the yearly periods of the
// retention engine, or lie beyond what it counts in.
bool IsSnapshotTime(long long when, time_t now) {
  return when >= 0 && when <= static_cast<long long>(now) + kLatestAhead;
}

// One decimal EPOCH per line, an optional CR LF end, each a time the
// appliance can have taken a snapshot at; false (error state set) at a bad
// line: QUMO_ERR_BAD_TIME for a time it cannot have, else as
// ReadImportLines says.
bool ReadTimes(FILE* lines, std::vector<time_t>* times, size_t* failed_line) {
  const time_t now = time(nullptr);
  bool bad_time = false;
  const bool read =
      ReadImportLines(lines, failed_line, [&](char* line, size_t length) {
        long long when = 0;
        if (!qumo::common::ParseDecimal(std::string_view(line, length),
                                        &when)) {
          return false;
        }
        if (!IsSnapshotTime(when, now)) {
          bad_time = true;
          return false;
        }
        times->push_back(static_cast<time_t>(when));
        return true;
      });
  if (!read && bad_time) QUMO_RECORD_FAILURE(QUMO_ERR_BAD_TIME);
  return read;
}

// The checks every snapshot operation starts with: a registry kind, a
// target name, and |usable| for what else the caller was given; false with
// the error state set.
bool CheckSnapshotCall(int kind, const char* target, bool usable) {
  if (!CheckRegistryTarget(kind, target)) return false;
  if (!usable) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return false;
  }
  return true;
}

}  // namespace

bool ListSnapshots(sqlite3* db, const RetentionTarget& target,
                   std::vector<Snapshot>* snapshots) {
  Statement rows = Prepare(
      db,
      "SELECT name, time FROM snapshots WHERE prefix = ?1 AND target = ?2"
      " ORDER BY time DESC, name DESC");
  if (rows == nullptr || !BindText(rows.get(), 1, target.prefix) ||
      !BindText(rows.get(), 2, target.name)) {
    return false;
  }
  snapshots->clear();
  int status;
  while ((status = sqlite3_step(rows.get())) == SQLITE_ROW) {
    snapshots->push_back(
        {std::string(
             reinterpret_cast<const char*>(sqlite3_column_text(rows.get(), 0)),
             static_cast<size_t>(sqlite3_column_bytes(rows.get(), 0))),
         static_cast<time_t>(sqlite3_column_int64(rows.get(), 1))});
  }
  if (status != SQLITE_DONE) {
    QUMO_RECORD_STORAGE_FAILURE();
    return false;
  }
  return true;
}

int DeleteSnapshot(sqlite3* db, const RetentionTarget& target,
                   const std::string& name) {
  Statement remove = Prepare(
      db,
      "DELETE FROM snapshots WHERE prefix = ?1 AND target = ?2 AND name = ?3");
  if (remove == nullptr || !BindText(remove.get(), 1, target.prefix) ||
      !BindText(remove.get(), 2, target.name) ||
      !BindText(remove.get(), 3, name) || !StepToEnd(remove.get())) {
    return -1;
  }
  return sqlite3_changes(db);
}

}  // namespace qumo::system

using qumo::system::Database;
using qumo::system::OpenResult;
using qumo::system::RetentionTarget;

QUMO_EXPORT int QUMOSnapshotTake(int kind, const char* target, const char* name,
                                 time_t when) {
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  if (!qumo::system::CheckSnapshotCall(
          kind, target,
          name == nullptr || qumo::system::IsSnapshotName(name))) {
    return -1;
  }
  if (!qumo::system::IsSnapshotTime(when, time(nullptr))) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_TIME);
    return -1;
  }
  Database db;
  if (qumo::system::OpenRetentionStore(true, &db) != OpenResult::kOpened) {
    return -1;
  }
  qumo::system::WriteTransaction transaction(db.get());
  if (!transaction.began()) return -1;
  const int registered = qumo::system::Registered(db.get(), kind, target);
  if (registered <= 0) return registered < 0 ? -1 : 2;
  qumo::system::SnapshotInserter inserter(
      db.get(), {qumo::system::TargetKindPrefix(kind), target});
  if (!inserter.ready()) return -1;
  const int inserted = inserter.Insert(
      name != nullptr ? name : qumo::system::GeneratedName(when), when);
  if (inserted != 0) return inserted;
  return transaction.Commit() ? 0 : -1;
}

QUMO_EXPORT int QUMOSnapshotRemove(int kind, const char* target,
                                   const char* name) {
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  if (!qumo::system::CheckSnapshotCall(kind, target, name != nullptr)) {
    return -1;
  }
  Database db;
  if (const auto answer = AnswerUnlessOpened(
          qumo::system::OpenRetentionStore(false, &db), 1, -1)) {
    return *answer;
  }
  const int removed = qumo::system::DeleteSnapshot(
      db.get(), {qumo::system::TargetKindPrefix(kind), target}, name);
  return removed < 0 ? -1 : (removed > 0 ? 0 : 1);
}

QUMO_EXPORT long long QUMOSnapshotImport(int kind, const char* target,
                                         FILE* times, size_t* failed_line) {
  if (failed_line != nullptr) *failed_line = 0;
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  if (!qumo::system::CheckSnapshotCall(kind, target, times != nullptr)) {
    return -1;
  }
  std::vector<time_t> read;
  if (!qumo::system::ReadTimes(times, &read, failed_line)) return -1;
  Database db;
  if (qumo::system::OpenRetentionStore(true, &db) != OpenResult::kOpened) {
    return -1;
  }
  qumo::system::WriteTransaction transaction(db.get());
  if (!transaction.began()) return -1;
  const int registered = qumo::system::Registered(db.get(), kind, target);
  if (registered < 0) return -1;
  if (registered == 0) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return -1;
  }
  qumo::system::SnapshotInserter inserter(
      db.get(), {qumo::system::TargetKindPrefix(kind), target});
  if (!inserter.ready()) return -1;
  for (size_t i = 0; i < read.size(); ++i) {
    const int inserted =
        inserter.Insert(qumo::system::GeneratedName(read[i]), read[i]);
    if (inserted < 0) return -1;
    if (inserted > 0) {
      if (failed_line != nullptr) *failed_line = i + 1;
      QUMO_RECORD_FAILURE(QUMO_ERR_BAD_TEXT);
      return -1;
    }
  }
  if (!transaction.Commit()) return -1;
  return static_cast<long long>(read.size());
}

QUMO_EXPORT int QUMOSnapshotList(int kind, const char* target,
                                 QUMOSnapshotVisitFunc visit, void* context) {
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  if (!qumo::system::CheckSnapshotCall(kind, target, visit != nullptr)) {
    return -1;
  }
  Database db;
  if (const auto answer = AnswerUnlessOpened(
          qumo::system::OpenRetentionStore(false, &db), 0, -1)) {
    return *answer;
  }
  std::vector<qumo::system::Snapshot> snapshots;
  if (!qumo::system::ListSnapshots(
          db.get(), {qumo::system::TargetKindPrefix(kind), target},
          &snapshots)) {
    return -1;
  }
  for (const auto& snapshot : snapshots) {
    visit(snapshot.name.c_str(), snapshot.time, context);
  }
  return static_cast<int>(snapshots.size());
}
