// The retention library's database: the policy and time zone records and
// the snapshots of each target, the record of retention runs and the
// target registry, in
// var/lib/qumoretention/retention.db under the state root.
#ifndef QUMO_STANDIN_SYSTEM_RETENTION_STORE_H_
#define QUMO_STANDIN_SYSTEM_RETENTION_STORE_H_

#include <string>

#include "sqlite_store.h"

namespace qumo::system {

OpenResult OpenRetentionStore(bool create, Database* db);

enum class RecordTable { kPolicy, kTimezone };

// A target as the retention library names it.
struct RetentionTarget {
  std::string prefix;
  std::string name;
};

// Reads the stored record of |target| from |table|: kFound with its text,
// kAbsent, or kFailed (error state set).
enum class StoredRecord { kFound, kAbsent, kFailed };
StoredRecord ReadRecord(sqlite3* db, RecordTable table,
                        const RetentionTarget& target, std::string* text);

// Deletes the policy and time zone records and the snapshots of |target|,
// all or none. No store yet means there is nothing to delete.
bool ForgetTargetRecords(const RetentionTarget& target);

// A copy of |text| allocated with malloc, for the caller's caller to free;
// null (error state QUMO_ERR_NO_MEMORY) when there is no memory.
char* CopyToMalloc(const std::string& text);

// The prefix under which the retention library keeps the records of a
// registry kind (QUMO_TARGET_*); null for an unknown kind.
const char* TargetKindPrefix(int kind);

// True when |kind| is a registry kind and |name| is not null; otherwise
// false with the error state set.
bool CheckRegistryTarget(int kind, const char* name);

}  // namespace qumo::system

#endif  // QUMO_STANDIN_SYSTEM_RETENTION_STORE_H_
