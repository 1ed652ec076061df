/*
 * Carries out a retention run on one target and keeps a record of runs that can be read back as
 * JSON. QUMORETENTIONRunPolicy opens the store, looks up the target's policy, lets CarryOutRun
 * consult the caller's callbacks and passes the filled RunRecord to InsertRun. A run whose
 * callback failed is stored as well, before -1 is returned. QUMORetentionRunsJsonGet reads the
 * table through a connection of its own and hands the caller an allocated string.
 */
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <json/json.h>

#include <optional>
#include <string>

#include "error_state.h"
#include "export.h"
#include "fault_switch.h"
#include "qumo_appliance.h"
#include "qumo_retention.h"
#include "retention_store.h"

namespace qumo_system {
namespace {

constexpr char kInsertRun[] =
    "INSERT INTO runs(prefix, name, time, policy, target_existed, outcome)"
    " VALUES(?1, ?2, ?3, ?4, ?5, ?6)";

constexpr char kSelectRuns[] =
    "SELECT id, prefix, name, time, policy, target_existed, outcome"
    " FROM runs ORDER BY id";

// An unset policy means that none is stored for the target; it becomes NULL in the table and null
// in the JSON, distinct from an empty text. The outcome points at string literals, so nothing has
// to own it.
struct RunRecord {
  RetentionTarget target;
  std::optional<std::string> policy;
  bool target_existed = false;
  const char* outcome = "";
};

// The stand-in holds no snapshots, so a run amounts to checking that the
// target still exists and forgetting its records when it does not.
bool CarryOutRun(const char* name, QUMORETENTIONTargetGetFunc get,
                 QUMORETENTIONTargetDeleteFunc del, RunRecord* run) {
  // The callback's answer has three cases: negative for a failed lookup, 0 for a missing target,
  // positive for a present one.
  const int exists = get(name);
  if (exists < 0) {
    run->outcome = "lookup_failed";
    return false;
  }
  if (exists > 0) {
    // Set only here, so a run with a failed lookup is stored with target_existed 0.
    run->target_existed = true;
    run->outcome = "target_present";
    return true;
  }
  // Reached only when the lookup gave exactly 0; a failed lookup never leads to a removal.
  if (del(name) < 0) {
    run->outcome = "removal_failed";
    return false;
  }
  run->outcome = "target_removed";
  return true;
}

bool InsertRun(sqlite3* db, const RunRecord& run) {
  Statement insert = Prepare(db, kInsertRun);
  if (insert == nullptr || !BindText(insert.get(), 1, run.target.prefix) ||
      !BindText(insert.get(), 2, run.target.name) ||
      !BindInt64(insert.get(), 3, time(nullptr))) {
    return false;
  }
  const bool bound =
      (run.policy ? BindText(insert.get(), 4, *run.policy)
                  : sqlite3_bind_null(insert.get(), 4) == SQLITE_OK) &&
      BindInt64(insert.get(), 5, run.target_existed ? 1 : 0) &&
      BindText(insert.get(), 6, run.outcome);
  // SQLite takes an unbound parameter as NULL, so the statement runs only once all six values are
  // bound.
  return bound && StepToEnd(insert.get());
}

Json::Value RunToJson(sqlite3_stmt* rows) {
  // Copies the text, since SQLite's pointer lasts only until the next step. The byte count sets
  // the length, so an embedded NUL does not cut it short.
  auto text = [rows](int column) {
    return std::string(
        reinterpret_cast<const char*>(sqlite3_column_text(rows, column)),
        static_cast<size_t>(sqlite3_column_bytes(rows, column)));
  };
  Json::Value run(Json::objectValue);
  run["id"] = Json::Int64(sqlite3_column_int64(rows, 0));
  run["prefix"] = text(1);
  run["name"] = text(2);
  run["time"] = Json::Int64(sqlite3_column_int64(rows, 3));
  // NULL is tested for before text() is called, because a string cannot be built from the null
  // pointer that SQLite returns for it.
  run["policy"] = sqlite3_column_type(rows, 4) == SQLITE_NULL
                      ? Json::Value(Json::nullValue)
                      : Json::Value(text(4));
  run["target_existed"] = sqlite3_column_int64(rows, 5) != 0;
  run["outcome"] = text(6);
  return run;
}

// The run record as a JSON array; false (error state set) on failure.
bool ReadRuns(Json::Value* runs) {
  *runs = Json::Value(Json::arrayValue);
  Database db;
  switch (OpenRetentionStore(false, &db)) {
    case OpenResult::kAbsent:
      // No store means no recorded runs, so the caller gets an empty array and success.
      return true;
    case OpenResult::kFailed:
      return false;
    case OpenResult::kOpened:
      break;
  }
  Statement rows = Prepare(db.get(), kSelectRuns);
  if (rows == nullptr) return false;
  int status;
  while ((status = sqlite3_step(rows.get())) == SQLITE_ROW) {
    runs->append(RunToJson(rows.get()));
  }
  // The loop ends on anything but a row; only SQLITE_DONE shows that the array is complete.
  if (status != SQLITE_DONE) {
    QUMO_RECORD_STORAGE_FAILURE();
    return false;
  }
  return true;
}

}  // namespace
}  // namespace qumo_system

// Opens the store on every call: the run is made in a freshly forked child,
// which must not share a connection with its parent.
QUMO_EXPORT int QUMORETENTIONRunPolicy(const char* prefix, const char* name,
                                       QUMORETENTIONTargetGetFunc get,
                                       QUMORETENTIONTargetDeleteFunc del,
                                       int flags) {
  using namespace qumo_system;
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  if (prefix == nullptr || name == nullptr || get == nullptr ||
      del == nullptr || flags != 0) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return -1;
  }
  RunRecord run;
  run.target = {prefix, name};
  Database db;
  // Opened before the callbacks are used, so that no target is removed when the run could not be
  // recorded.
  if (OpenRetentionStore(true, &db) != OpenResult::kOpened) return -1;
  std::string policy;
  // The policy text is only copied into the record; it does not influence what CarryOutRun does.
  switch (ReadRecord(db.get(), RecordTable::kPolicy, run.target, &policy)) {
    case StoredRecord::kFailed:
      return -1;
    case StoredRecord::kFound:
      run.policy = policy;
      break;
    case StoredRecord::kAbsent:
      break;
  }
  // The result is held back so that the outcome is stored first, whether the run succeeded or not.
  const bool carried_out = CarryOutRun(name, get, del, &run);
  if (!InsertRun(db.get(), run)) return -1;
  if (!carried_out) {
    QUMO_RECORD_FAILURE(QUMO_ERR_CALLBACK);
    return -1;
  }
  return 0;
}

QUMO_EXPORT int QUMORetentionRunsJsonGet(char** text) {
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  if (text == nullptr) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return -1;
  }
  Json::Value runs;
  if (!qumo_system::ReadRuns(&runs)) return -1;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  const std::string json = Json::writeString(writer, runs);
  // The extra byte takes the terminating NUL: "[]" needs 3 bytes. The caller owns the copy and
  // releases it with free; *text is left alone on failure.
  char* copy = static_cast<char*>(malloc(json.size() + 1));
  if (copy == nullptr) {
    QUMO_RECORD_FAILURE(QUMO_ERR_NO_MEMORY);
    return -1;
  }
  memcpy(copy, json.c_str(), json.size() + 1);
  *text = copy;
  return 0;
}
