#include <errno.h>
#include <fcntl.h>
#include <json/json.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compact_json.h"
#include "directories.h"
#include "error_state.h"
#include "export.h"
#include "fault_switch.h"
#include "nubc.h"
#include "qumo_appliance.h"
#include "qumo_log.h"
#include "qumo_retention.h"
#include "retention_store.h"
#include "run_records.h"
#include "snapshot_store.h"
#include "strict_json.h"
#include "target_kinds.h"
#include "time_zone.h"

namespace qumo::system {
namespace {

enum LogLevel { kInfo = 1, kWarn = 2, kError = 3 };

// The directory of the retention store, in the state root.
constexpr char kStoreDirectory[] = "var/lib/qumoretention";

// "shared folder [NAME]", as the disaster-recovery log names a target.
std::string TargetInLog(const RetentionTarget& target) {
  std::string words = target.prefix;
  if (!words.empty() && words.back() == '#') words.pop_back();
  if (const auto* kind = qumo::common::TargetKindWithPrefix(target.prefix)) {
    words = kind->noun;
  }
  return words + " [" + target.name + "]";
}

std::string Snapshots(long long count) {
  return std::to_string(count) + (count == 1 ? " snapshot" : " snapshots");
}

RunLog FailureLog(const RunRecord& run, const std::string& why) {
  return {kError, "Retention run for " + TargetInLog(run.target) +
                      " failed: " + why + "; no snapshot was removed."};
}

Json::Value ParseObject(const std::string& text) {
  Json::Value value;
  if (!qumo::common::ParseStrictJson(text, &value) || !value.isObject()) {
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

// What the engine made of a target's snapshots.
enum class Plan { kPruned, kEmptyPolicy };

// The rules that keep each snapshot under the target's stored policy and
// time zone (its own, else the appliance's); false with |why| set (and the
// error state) when they cannot be read or the engine fails.
bool PlanRun(sqlite3* db, const std::vector<Snapshot>& snapshots,
             RunRecord* run, std::vector<unsigned>* rules, Plan* plan,
             std::string* why) {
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
      (!ReadZone(zone_text, &zone) || !ZoneTextRefusal(zone).empty())) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_TEXT);
    *why = "its stored time zone is damaged";
    return false;
  }
  *plan = Plan::kPruned;
  run->zone.reset();
  if (!zone.empty()) run->zone = zone;
  if (!active) {
    // Kept all, as if "recently" were their number.
    rules->assign(snapshots.size(), QUMO_KEEP_RECENTLY);
    return true;
  }
  if (zone.empty()) {
    zone = ApplianceTimeZone();
    if (!Zone::Read(zone, nullptr)) {
      QUMO_RECORD_FAILURE(QUMO_ERR_BAD_TEXT);
      *why = "the appliance's time zone cannot be read";
      return false;
    }
    run->zone = zone;
  }
  std::vector<time_t> times;
  for (const Snapshot& snapshot : snapshots) times.push_back(snapshot.time);
  rules->assign(snapshots.size(), 0);
  switch (QUMORetentionPlanKeep(times.data(), times.size(), &counts,
                                zone.c_str(), rules->data())) {
    case 0:
      return true;
    case 1:
      // A policy that keeps nothing is a mistake, never an order to remove
      // every snapshot.
      *plan = Plan::kEmptyPolicy;
      rules->assign(snapshots.size(), QUMO_KEEP_RECENTLY);
      return true;
    default:
      *why = "the snapshots to keep could not be chosen";
      return false;
  }
}

// Records |run| with its log record pending, in a transaction of its own,
// and then writes the log record; false (error state set) when the run
// could not be recorded. A log record that cannot be written now stays
// pending for a later run to write.
bool FinishRun(sqlite3* db, const RunRecord& run, const RunLog& log) {
  WriteTransaction transaction(db);
  long long id = 0;
  if (!transaction.began() || !RecordRun(db, run, log, time(nullptr), &id) ||
      !transaction.Commit()) {
    return false;
  }
  Step("QUMORETENTIONRunPolicy:committed");
  WritePendingLogs(db, id);
  return true;
}

// Removes what the policy does not keep and records the run with its log
// record pending, all in one transaction, then writes the log record: on
// failure (|why| and the error state set) every snapshot stays and nothing
// is recorded. The log record comes after the commit, so that the log
// never tells of removals that did not happen.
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
  Plan plan = Plan::kPruned;
  if (!PlanRun(db, snapshots, run, &rules, &plan, why)) return false;
  long long kept = 0;
  for (size_t i = 0; i < snapshots.size(); ++i) {
    if (rules[i] != 0) {
      ++kept;
    } else if (DeleteSnapshot(db, run->target, snapshots[i].name) < 0) {
      *why = "a snapshot could not be removed";
      return false;
    } else {
      run->removed_snapshots.push_back({snapshots[i].name, snapshots[i].time});
    }
  }
  run->kept = kept;
  run->removed = static_cast<long long>(snapshots.size()) - kept;
  RunLog log;
  if (plan == Plan::kEmptyPolicy) {
    run->outcome = "empty_policy";
    log = {kWarn, "Retention run for " + TargetInLog(run->target) +
                      " removed nothing: its policy keeps no snapshot."};
  } else {
    run->outcome = "target_present";
    log = {kInfo, "Retention run for " + TargetInLog(run->target) + " kept " +
                      Snapshots(kept) + " and removed " +
                      std::to_string(*run->removed) + "."};
  }
  long long id = 0;
  *why = "the retention store could not be written";
  if (!RecordRun(db, *run, log, time(nullptr), &id)) return false;
  Step("QUMORETENTIONRunPolicy:planned");
  if (!transaction.Commit()) return false;
  Step("QUMORETENTIONRunPolicy:committed");
  WritePendingLogs(db, id);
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

// A run whose target is gone, or whose registry operation failed: recorded
// and logged; false (error state QUMO_ERR_CALLBACK) for the failure.
int FinishWithoutPruning(sqlite3* db, const RunRecord& run, bool checked) {
  if (checked) {
    return FinishRun(db, run,
                     {kInfo, "Retention run for " + TargetInLog(run.target) +
                                 " found it removed and forgot its policy,"
                                 " time zone and snapshots."})
               ? 0
               : -1;
  }
  if (!FinishRun(db, run, FailureLog(run, "the target registry failed"))) {
    return -1;
  }
  // Recorded last, so that the caller sees the registry's failure.
  QUMO_RECORD_FAILURE(QUMO_ERR_CALLBACK);
  return -1;
}

// The place of |target|'s byte in the run lock file (FNV-1a of its
// prefix and name); two targets that share one merely wait for each other.
off_t RunLockPlace(const RetentionTarget& target) {
  uint64_t hash = 14695981039346656037ull;
  const std::string key = target.prefix + '\0' + target.name;
  for (const unsigned char c : key) {
    hash = (hash ^ c) * 1099511628211ull;
  }
  return static_cast<off_t>(hash & 0x3fffffff);
}

// Keeps two runs of one target apart: a lock on the target's byte of
// runs.lock, beside the store, held by an open file description (so that
// runs in threads of one process wait for each other too) until the run
// ends. The directory is the store's, which only its owner can write.
class TargetRunLock {
 public:
  ~TargetRunLock() {
    if (fd_ >= 0) close(fd_);
  }

  // Takes the lock, waiting for a run that holds it (|*waited| then
  // true); false (error state set) when it cannot be taken.
  bool Take(const RetentionTarget& target, bool* waited) {
    Directory directory;
    switch (OpenRootDirectory(kStoreDirectory, 0755, false, &directory)) {
      case DirectoryOpen::kOpened:
        break;
      case DirectoryOpen::kAbsent:
        QUMO_RECORD_FAILURE(QUMO_ERR_IO);
        return false;
      case DirectoryOpen::kFailed:
        return false;
    }
    fd_ = openat(directory.fd(), "runs.lock",
                 O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      QUMO_RECORD_FAILURE(QUMO_ERR_IO);
      return false;
    }
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = RunLockPlace(target);
    lock.l_len = 1;
    *waited = false;
    if (fcntl(fd_, F_OFD_SETLK, &lock) == 0) return true;
    if (errno != EAGAIN && errno != EACCES) {
      QUMO_RECORD_FAILURE(QUMO_ERR_IO);
      return false;
    }
    *waited = true;
    Step("QUMORETENTIONRunPolicy:waiting");
    while (fcntl(fd_, F_OFD_SETLKW, &lock) != 0) {
      if (errno != EINTR) {
        QUMO_RECORD_FAILURE(QUMO_ERR_IO);
        return false;
      }
    }
    return true;
  }

 private:
  int fd_ = -1;
};

}  // namespace
}  // namespace qumo::system

// Opens the store on every call: the run is made in a freshly forked child,
// which must not share a connection with its parent. It first writes what
// earlier runs still owe the log.
QUMO_EXPORT int QUMORETENTIONRunPolicy(const char* prefix, const char* name,
                                       QUMORETENTIONTargetGetFunc get,
                                       QUMORETENTIONTargetDeleteFunc del,
                                       int flags) {
  using namespace qumo::system;
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  if (prefix == nullptr || name == nullptr || get == nullptr ||
      del == nullptr || flags != 0) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return -1;
  }
  RunRecord run;
  run.target = {prefix, name};
  run.started_by = RunStartedBy();
  run.account = RunLogUser();
  Database db;
  if (OpenRetentionStore(true, &db) != OpenResult::kOpened) return -1;
  TargetRunLock lock;
  if (!lock.Take(run.target, &run.waited)) return -1;
  WritePendingLogs(db.get(), -1);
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
  failed.removed_snapshots.clear();
  const int code = NUBCErrGet();
  const char* file = NUBCErrorGetFile();  // a static text
  const int line = NUBCErrorGetLine();
  FinishRun(db.get(), failed, FailureLog(failed, why));
  RecordFailure(code, file, line);
  return -1;
}
