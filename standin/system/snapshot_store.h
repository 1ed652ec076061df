// The snapshots of each target in the retention store: a name, unique
// within the target, and the time it was taken.
#ifndef QUMO_STANDIN_SYSTEM_SNAPSHOT_STORE_H_
#define QUMO_STANDIN_SYSTEM_SNAPSHOT_STORE_H_

#include <time.h>

#include <string>
#include <vector>

#include "retention_store.h"
#include "sqlite_store.h"

namespace qumo::system {

struct Snapshot {
  std::string name;
  time_t time;
};

// The snapshots of |target|, newest first (equal times by name, the greater
// first); false (error state set) on failure.
bool ListSnapshots(sqlite3* db, const RetentionTarget& target,
                   std::vector<Snapshot>* snapshots);

// Deletes the snapshot |name| of |target|; the number deleted (0 or 1), or
// -1 (error state set).
int DeleteSnapshot(sqlite3* db, const RetentionTarget& target,
                   const std::string& name);

}  // namespace qumo::system

#endif  // QUMO_STANDIN_SYSTEM_SNAPSHOT_STORE_H_
