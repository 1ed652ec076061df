#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <json/json.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compact_json.h"
#include "error_state.h"
#include "export.h"
#include "fault_switch.h"
#include "nubc.h"
#include "qumo_appliance.h"
#include "qumo_log.h"
#include "qumo_retention.h"
#include "retention_store.h"
#include "snapshot_store.h"
#include "strict_json.h"
#include "target_kinds.h"
#include "time_zone.h"

namespace qumo_system {
namespace {

constexpr char kInsertRun[] =
    "INSERT INTO runs(prefix, name, time, policy, target_existed, outcome,"
    " kept, removed) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";

constexpr char kSelectRuns[] =
    "SELECT id, prefix, name, time, policy, target_existed, outcome, kept,"
    " removed FROM runs ORDER BY id";

enum LogLevel { kInfo = 1, kError = 3 };
constexpr char kLogUser[] = "system";

struct RunRecord {
  RetentionTarget target;
  std::optional<std::string> policy;
  bool target_existed = false;
  const char* outcome = "";
  std::optional<long long> kept;
  std::optional<long long> removed;
};

// "shared folder [NAME]", as the disaster-recovery log names a target.
std::string TargetInLog(const RetentionTarget& target) {
  std::string words = target.prefix;
  if (!words.empty() && words.back() == '#') words.pop_back();
  if (const auto* kind = qumo_common::TargetKindWithPrefix(target.prefix)) {
    words = kind->noun;
  }
  return words + " [" + target.name + "]";
}

std::string Snapshots(long long count) {
  return std::to_string(count) + (count == 1 ? " snapshot" : " snapshots");
}

bool AppendToLog(int level, const std::string& event) {
  return QUMOLogAppend(QUMO_LOG_KIND_DR, level, time(nullptr), kLogUser,
                       event.c_str()) == 0;
}

void LogRunFailure(const RunRecord& run, const std::string& why) {
  AppendToLog(kError, "Retention run for " + TargetInLog(run.target) +
                          " failed: " + why + "; no snapshot was removed.");
}

bool BindOptional(sqlite3_stmt* statement, int index,
                  const std::optional<long long>& value) {
  if (value) return BindInt64(statement, index, *value);
  if (sqlite3_bind_null(statement, index) != SQLITE_OK) {
    QUMO_RECORD_STORAGE_FAILURE();
    return false;
  }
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
      BindText(insert.get(), 6, run.outcome) &&
      BindOptional(insert.get(), 7, run.kept) &&
      BindOptional(insert.get(), 8, run.removed);
  return bound && StepToEnd(insert.get());
}

Json::Value ParseObject(const std::string& text) {
  Json::Value value;
  if (!qumo_common::ParseStrictJson(text, &value) || !value.isObject()) {
    return Json::Value();
  }
  return value;
}

// A count member: absent counts as 0, a whole number below 0 as 0; false
// for anything else.
bool ReadCount(const Json::Value& policy, const char* key, long long* count) {
  const Json::Value& value = policy[key];
  if (value.isNull()) {
    *count = 0;
    return true;
  }
  if (value.isInt64()) {
    *count = value.asInt64();
    return true;
  }
  if (value.isUInt64()) {
    *count = value.asUInt64() > static_cast<Json::UInt64>(LLONG_MAX)
                 ? LLONG_MAX
                 : static_cast<long long>(value.asUInt64());
    return true;
  }
  return false;
}

// The counts of a stored policy; |*active| is false for "policyType" 0,
// which keeps every snapshot. False when the record is damaged.
bool ReadPolicy(const std::string& text, QUMORetentionCounts* counts,
                bool* active) {
  const Json::Value policy = ParseObject(text);
  if (!policy.isObject()) return false;
  long long policy_type = 0;
  if (!ReadCount(policy, "policyType", &policy_type)) return false;
  *active = policy_type != 0;
  return ReadCount(policy, "recently", &counts->recently) &&
         ReadCount(policy, "hourly", &counts->hourly) &&
         ReadCount(policy, "daily", &counts->daily) &&
         ReadCount(policy, "weekly", &counts->weekly) &&
         ReadCount(policy, "monthly", &counts->monthly) &&
         ReadCount(policy, "yearly", &counts->yearly);
}

// The "posixTz" of a stored time zone record; false when it is damaged.
bool ReadZone(const std::string& text, std::string* zone) {
  const Json::Value record = ParseObject(text);
  if (!record.isObject()) return false;
  const Json::Value& posix_tz = record["posixTz"];
  if (posix_tz.isNull()) return true;
  if (!posix_tz.isString()) return false;
  *zone = posix_tz.asString();
  return true;
}

// The rules that keep each snapshot under the target's stored policy and
// time zone; false with |why| set (and the error state) when they cannot
// be read or the engine fails.
bool PlanRun(sqlite3* db, const std::vector<Snapshot>& snapshots,
             RunRecord* run, std::vector<unsigned>* rules, std::string* why) {
  std::string policy_text;
  const StoredRecord policy =
      ReadRecord(db, RecordTable::kPolicy, run->target, &policy_text);
  std::string zone_text;
  const StoredRecord zone_record =
      ReadRecord(db, RecordTable::kTimezone, run->target, &zone_text);
  if (policy == StoredRecord::kFailed || zone_record == StoredRecord::kFailed) {
    *why = "its records could not be read";
    return false;
  }
  run->policy.reset();
  if (policy == StoredRecord::kFound) run->policy = policy_text;
  QUMORetentionCounts counts = {};
  bool active = false;
  if (policy == StoredRecord::kFound &&
      !ReadPolicy(policy_text, &counts, &active)) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_TEXT);
    *why = "its stored policy is damaged";
    return false;
  }
  std::string zone;
  if (zone_record == StoredRecord::kFound &&
      (!ReadZone(zone_text, &zone) || !IsZoneText(zone))) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_TEXT);
    *why = "its stored time zone is damaged";
    return false;
  }
  if (!active) {
    // Kept all, as if "recently" were their number.
    rules->assign(snapshots.size(), QUMO_KEEP_RECENTLY);
    return true;
  }
  std::vector<time_t> times;
  for (const Snapshot& snapshot : snapshots) times.push_back(snapshot.time);
  rules->assign(snapshots.size(), 0);
  if (QUMORetentionPlanKeep(times.data(), times.size(), &counts, zone.c_str(),
                            rules->data()) != 0) {
    *why = "the snapshots to keep could not be chosen";
    return false;
  }
  return true;
}

// Removes what the policy does not keep, records the run and logs it, all
// or nothing: on failure (|why| and the error state set) every snapshot
// stays. The log record is written before the commit, so that a run the
// log cannot report removes nothing.
bool Prune(sqlite3* db, RunRecord* run, std::string* why) {
  WriteTransaction transaction(db);
  *why = "the retention store could not be written";
  if (!transaction.began()) return false;
  std::vector<Snapshot> snapshots;
  if (!ListSnapshots(db, run->target, &snapshots)) {
    *why = "its snapshots could not be read";
    return false;
  }
  std::vector<unsigned> rules;
  if (!PlanRun(db, snapshots, run, &rules, why)) return false;
  long long kept = 0;
  for (size_t i = 0; i < snapshots.size(); ++i) {
    if (rules[i] != 0) {
      ++kept;
    } else if (DeleteSnapshot(db, run->target, snapshots[i].name) < 0) {
      *why = "a snapshot could not be removed";
      return false;
    }
  }
  run->outcome = "target_present";
  run->kept = kept;
  run->removed = static_cast<long long>(snapshots.size()) - kept;
  if (!InsertRun(db, *run)) return false;
  if (!AppendToLog(kInfo, "Retention run for " + TargetInLog(run->target) +
                              " kept " + Snapshots(*run->kept) +
                              " and removed " + std::to_string(*run->removed) +
                              ".")) {
    *why = "the disaster-recovery log could not be written";
    return false;
  }
  if (!transaction.Commit()) {
    LogRunFailure(*run, *why);
    why->clear();
    return false;
  }
  return true;
}

// Looks the target up and forgets a removed one; false when a registry
// operation failed (the run is then recorded and logged as failed).
bool CheckTarget(const char* name, QUMORETENTIONTargetGetFunc get,
                 QUMORETENTIONTargetDeleteFunc del, RunRecord* run) {
  const int exists = get(name);
  if (exists < 0) {
    run->outcome = "lookup_failed";
    return false;
  }
  if (exists > 0) {
    run->target_existed = true;
    return true;
  }
  if (del(name) < 0) {
    run->outcome = "removal_failed";
    return false;
  }
  run->outcome = "target_removed";
  return true;
}

Json::Value RunToJson(sqlite3_stmt* rows) {
  auto text = [rows](int column) {
    return std::string(
        reinterpret_cast<const char*>(sqlite3_column_text(rows, column)),
        static_cast<size_t>(sqlite3_column_bytes(rows, column)));
  };
  auto optional_count = [rows](int column) {
    return sqlite3_column_type(rows, column) == SQLITE_NULL
               ? Json::Value(Json::nullValue)
               : Json::Value(Json::Int64(sqlite3_column_int64(rows, column)));
  };
  Json::Value run(Json::objectValue);
  run["id"] = Json::Int64(sqlite3_column_int64(rows, 0));
  run["prefix"] = text(1);
  run["name"] = text(2);
  run["time"] = Json::Int64(sqlite3_column_int64(rows, 3));
  run["policy"] = sqlite3_column_type(rows, 4) == SQLITE_NULL
                      ? Json::Value(Json::nullValue)
                      : Json::Value(text(4));
  run["target_existed"] = sqlite3_column_int64(rows, 5) != 0;
  run["outcome"] = text(6);
  run["kept"] = optional_count(7);
  run["removed"] = optional_count(8);
  return run;
}

// The record of runs as a JSON array; false (error state set) on failure.
bool ReadRuns(Json::Value* runs) {
  *runs = Json::Value(Json::arrayValue);
  Database db;
  if (const auto answer = AnswerUnlessOpened(
          OpenRetentionStore(false, &db), true, false)) {
    return *answer;
  }
  Statement rows = Prepare(db.get(), kSelectRuns);
  if (rows == nullptr) return false;
  int status;
  while ((status = sqlite3_step(rows.get())) == SQLITE_ROW) {
    runs->append(RunToJson(rows.get()));
  }
  if (status != SQLITE_DONE) {
    QUMO_RECORD_STORAGE_FAILURE();
    return false;
  }
  return true;
}

// A run whose target is gone, or whose registry operation failed: recorded
// and logged; false (error state QUMO_ERR_CALLBACK) for the failure.
// The log record comes first, so that whoever sees the run recorded finds
// it logged too.
int FinishWithoutPruning(sqlite3* db, const RunRecord& run, bool checked) {
  if (checked) {
    AppendToLog(kInfo, "Retention run for " + TargetInLog(run.target) +
                           " found it removed and forgot its policy, time"
                           " zone and snapshots.");
    return InsertRun(db, run) ? 0 : -1;
  }
  LogRunFailure(run, "the target registry failed");
  if (!InsertRun(db, run)) return -1;
  // Recorded last, so that the caller sees the registry's failure.
  QUMO_RECORD_FAILURE(QUMO_ERR_CALLBACK);
  return -1;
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
  if (OpenRetentionStore(true, &db) != OpenResult::kOpened) return -1;
  std::string policy;
  switch (ReadRecord(db.get(), RecordTable::kPolicy, run.target, &policy)) {
    case StoredRecord::kFailed:
      return -1;
    case StoredRecord::kFound:
      run.policy = policy;
      break;
    case StoredRecord::kAbsent:
      break;
  }
  const bool checked = CheckTarget(name, get, del, &run);
  if (!checked || !run.target_existed) {
    return FinishWithoutPruning(db.get(), run, checked);
  }
  std::string why;
  if (Prune(db.get(), &run, &why)) return 0;
  // The pruning was rolled back; what remains is to say so.
  RunRecord failed = run;
  failed.outcome = "prune_failed";
  failed.kept.reset();
  failed.removed.reset();
  const int code = NUBCErrGet();
  const char* file = NUBCErrorGetFile();  // a static text
  const int line = NUBCErrorGetLine();
  if (!why.empty()) LogRunFailure(failed, why);
  InsertRun(db.get(), failed);
  RecordFailure(code, file, line);
  return -1;
}

QUMO_EXPORT int QUMORetentionRunsJsonGet(char** text) {
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  if (text == nullptr) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return -1;
  }
  Json::Value runs;
  if (!qumo_system::ReadRuns(&runs)) return -1;
  const std::string json = qumo_common::CompactJson(runs);
  char* copy = static_cast<char*>(malloc(json.size() + 1));
  if (copy == nullptr) {
    QUMO_RECORD_FAILURE(QUMO_ERR_NO_MEMORY);
    return -1;
  }
  memcpy(copy, json.c_str(), json.size() + 1);
  *text = copy;
  return 0;
}
