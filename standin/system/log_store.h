// The log store's files: one SQLite database per log kind under the state
// root, e.g. var/log/qumolog/drlog.db for the disaster-recovery log.
#ifndef QUMO_STANDIN_SYSTEM_LOG_STORE_H_
#define QUMO_STANDIN_SYSTEM_LOG_STORE_H_

#include <string>

#include "sqlite_store.h"

namespace qumo::system {

// The database file of log |kind|; false (error state set) for an unknown
// kind.
bool LogStorePath(int kind, std::string* path);

// Opens the database of log |kind|, creating it when |create|.
OpenResult OpenLogStore(int kind, bool create, Database* db,
                        Wait wait = Wait::kForWriters);

// The size of the regular file |path|; 0 when there is none.
long long RegularFileSize(const std::string& path);

// Whether the place of log |kind|'s database may be looked at: its
// directory is missing, or it is one of the state root's that no other
// account can change. False with the error state set otherwise.
bool LogStorePlaceUsable(int kind);

}  // namespace qumo::system

#endif  // QUMO_STANDIN_SYSTEM_LOG_STORE_H_
