#include "error_state.h"
#include "export.h"
#include "fault_switch.h"
#include "qumo_appliance.h"
#include "qumo_retention.h"
#include "retention_store.h"

namespace qumo::system {
namespace {

// Runs |sql| with the kind and name bound; the number of rows it changed,
// or the rows it found for a SELECT; -1 on failure.
int RunTargetStatement(sqlite3* db, const char* sql, int kind,
                       const char* name) {
  Statement statement = Prepare(db, sql);
  // The statement must use both ?1 and ?2, because SQLite refuses to bind a parameter that the
  // text doesn't have.
  if (statement == nullptr || !BindInt64(statement.get(), 1, kind) ||
      !BindText(statement.get(), 2, name)) {
    return -1;
  }
  int rows = 0;
  int status;
  while ((status = sqlite3_step(statement.get())) == SQLITE_ROW) ++rows;
  if (status != SQLITE_DONE) {
    QUMO_RECORD_STORAGE_FAILURE();
    return -1;
  }
  // A write yields no rows here, so its count comes from sqlite3_changes. That is the count of the
  // connection's latest INSERT, UPDATE or DELETE and a SELECT doesn't reset it, so a SELECT that
  // finds nothing gives 0 only on a connection that has changed nothing yet.
  return rows > 0 ? rows : sqlite3_changes(db);
}

int TargetExists(int kind, const char* name) {
  if (!CheckRegistryTarget(kind, name)) return -1;
  Database db;
  if (const auto answer =
          AnswerUnlessOpened(OpenRetentionStore(false, &db), 0, -1)) {
    return *answer;
  }
  const int found = RunTargetStatement(
      db.get(), "SELECT 1 FROM targets WHERE kind = ?1 AND name = ?2", kind,
      name);
  return found < 0 ? -1 : (found > 0 ? 1 : 0);
}

int TargetForget(int kind, const char* name) {
  if (!CheckRegistryTarget(kind, name)) return -1;
  return ForgetTargetRecords({TargetKindPrefix(kind), name}) ? 0 : -1;
}

}  // namespace
}  // namespace qumo::system

using qumo::system::TargetExists;
using qumo::system::TargetForget;

QUMO_EXPORT int QUMORETAINERShareRetentionTargetGet(const char* name) {
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  return TargetExists(QUMO_TARGET_SHARE, name);
}

QUMO_EXPORT int QUMORETAINERShareRetentionTargetDelete(const char* name) {
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  return TargetForget(QUMO_TARGET_SHARE, name);
}

QUMO_EXPORT int QUMORETAINERiSCSIRetentionTargetGet(const char* name) {
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  return TargetExists(QUMO_TARGET_LUN, name);
}

QUMO_EXPORT int QUMORETAINERiSCSIRetentionTargetDelete(const char* name) {
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  return TargetForget(QUMO_TARGET_LUN, name);
}

QUMO_EXPORT int QUMORETAINERVolumeRetentionTargetGet(const char* name) {
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  return TargetExists(QUMO_TARGET_VOLUME, name);
}

QUMO_EXPORT int QUMORETAINERVolumeRetentionTargetDelete(const char* name) {
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  return TargetForget(QUMO_TARGET_VOLUME, name);
}

QUMO_EXPORT int QUMOTargetAdd(int kind, const char* name) {
  using namespace qumo::system;
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  if (!CheckRegistryTarget(kind, name)) return -1;
  Database db;
  if (OpenRetentionStore(true, &db) != OpenResult::kOpened) return -1;
  return RunTargetStatement(
             db.get(),
             "INSERT OR IGNORE INTO targets(kind, name) VALUES(?1, ?2)", kind,
             name) < 0
             ? -1
             : 0;
}

QUMO_EXPORT int QUMOTargetRemove(int kind, const char* name) {
  using namespace qumo::system;
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  if (!CheckRegistryTarget(kind, name)) return -1;
  Database db;
  if (const auto answer =
          AnswerUnlessOpened(OpenRetentionStore(false, &db), 1, -1)) {
    return *answer;
  }
  const int removed = RunTargetStatement(
      db.get(), "DELETE FROM targets WHERE kind = ?1 AND name = ?2", kind,
      name);
  return removed < 0 ? -1 : (removed > 0 ? 0 : 1);
}

QUMO_EXPORT int QUMOTargetList(int kind, QUMOTargetVisitFunc visit,
                               void* context) {
  using namespace qumo::system;
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  if (!CheckRegistryTarget(kind, "")) return -1;
  if (visit == nullptr) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return -1;
  }
  Database db;
  if (const auto answer =
          AnswerUnlessOpened(OpenRetentionStore(false, &db), 0, -1)) {
    return *answer;
  }
  Statement rows = Prepare(
      db.get(), "SELECT name FROM targets WHERE kind = ?1 ORDER BY name");
  if (rows == nullptr || !BindInt64(rows.get(), 1, kind)) return -1;
  int count = 0;
  int status;
  while ((status = sqlite3_step(rows.get())) == SQLITE_ROW) {
    visit(reinterpret_cast<const char*>(sqlite3_column_text(rows.get(), 0)),
          context);
    ++count;
  }
  if (status != SQLITE_DONE) {
    QUMO_RECORD_STORAGE_FAILURE();
    return -1;
  }
  return count;
}
