// The record of retention runs in the retention store, and the log record
// each run owes the disaster-recovery log.
//
// A run's record and its log record live in two stores, which no
// transaction spans. So a run records itself (with whatever it removed) and
// its log record as pending, in one transaction of the retention store;
// only then is the log record written to the log, under a key of its own
// that the log store keeps (QUMOLogAppendOnce), and then the pending record
// is forgotten. A run killed anywhere leaves either nothing, or its record
// and removals with a pending log record, which the next run writes; the
// key makes writing it twice harmless. The log never holds the record of a
// run that was not committed.
#ifndef QUMO_STANDIN_SYSTEM_RUN_RECORDS_H_
#define QUMO_STANDIN_SYSTEM_RUN_RECORDS_H_

#include <json/value.h>
#include <time.h>

#include <optional>
#include <string>
#include <vector>

#include "retention_store.h"
#include "sqlite_store.h"

namespace qumo::system {

// A removed snapshot, as the run's record lists it.
struct RemovedSnapshot {
  std::string name;
  time_t time;
};

struct RunRecord {
  RetentionTarget target;
  std::optional<std::string> policy;  // the stored policy the run found
  bool target_existed = false;
  const char* outcome = "";
  std::optional<long long> kept;
  std::optional<long long> removed;
  std::string started_by;  // "save", "schedule", "request" or "command"
  std::string account;     // the account it ran for (ActingUser)
  std::optional<std::string> zone;  // the zone its periods were counted in
  bool waited = false;  // it waited for another run of the target to end
  std::vector<RemovedSnapshot> removed_snapshots;
};

// What started the runs of this process: QUMO_RUN_STARTED_BY when it is
// "schedule", "request" or "command", else "save" (the module's set, the
// one caller that does not say).
std::string RunStartedBy();

// The disaster-recovery log record a run owes.
struct RunLog {
  int level;  // 1 information, 2 warning, 3 error
  std::string event;
};

// The account named in the log records of retention runs: the one whose
// set started the run (ActingUser).
std::string RunLogUser();

// Records |run| at |when| and its log record as pending, inside the
// caller's write transaction on |db|; the new run's id in |*id|. False
// (error state set) on failure.
bool RecordRun(sqlite3* db, const RunRecord& run, const RunLog& log,
               time_t when, long long* id);

// Writes the pending log record of run |id| (every pending one when |id| is
// negative) to the disaster-recovery log and forgets it, oldest first; a
// record that cannot be written stays pending. False (error state set) when
// one could not be written or forgotten.
bool WritePendingLogs(sqlite3* db, long long id);

// The record of runs, oldest first, as a JSON array (see
// QUMORetentionRunsJsonGet); only those of |target| when it is not null.
// False (error state set) on failure.
bool ReadRuns(sqlite3* db, const RetentionTarget* target, Json::Value* runs);

}  // namespace qumo::system

#endif  // QUMO_STANDIN_SYSTEM_RUN_RECORDS_H_
