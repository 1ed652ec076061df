#include "sqlite_store.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "checked_file.h"
#include "directories.h"
#include "error_state.h"
#include "files.h"
#include "leftover_files.h"
#include "qumo_appliance.h"

namespace qumo::system {
namespace {

// Long enough for a bulk import of another process to finish.
constexpr int kBusyTimeoutMs = 60000;

bool OpenConnection(const std::string& path, int flags, Database* db,
                    Wait wait = Wait::kForWriters) {
  sqlite3* raw = nullptr;
  const int status = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  db->reset(raw);
  if (status != SQLITE_OK) return false;
  sqlite3_busy_timeout(raw, wait == Wait::kForWriters ? kBusyTimeoutMs : 0);
  sqlite3_extended_result_codes(raw, 1);
  return sqlite3_exec(raw, "PRAGMA synchronous=FULL", nullptr, nullptr,
                      nullptr) == SQLITE_OK;
}

// The stores are read and written by root (or the state root's own
// account) only, so the databases are its alone; the directories stay
// open to look into, so that an unprivileged process can tell a store that
// exists from one that does not.
constexpr mode_t kStoreDirectoryMode = 0755;
constexpr mode_t kStoreFileMode = 0600;

// What stands at |name| in |directory|: kAbsent, kOpened for a database
// file that may be used, kFailed (refused or unreadable) otherwise.
OpenResult CheckDatabaseFile(const Directory& directory,
                             const std::string& name) {
  struct stat status;
  if (fstatat(directory.fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) !=
      0) {
    if (errno == ENOENT) return OpenResult::kAbsent;
    QUMO_RECORD_FAILURE(QUMO_ERR_IO);
    return OpenResult::kFailed;
  }
  return UsableFile(status, directory.PathOf(name), directory.owner(),
                    FileUse::kWrite)
             ? OpenResult::kOpened
             : OpenResult::kFailed;
}

// Gives the new database |temp| the name |name| unless that exists (then
// it goes): renamed, so that no process ever sees the database with two
// names, or, where the file system cannot rename without replacing,
// linked and the temporary name removed.
bool MoveIntoPlace(const Directory& directory, const std::string& temp,
                   const std::string& name) {
  if (renameat2(directory.fd(), temp.c_str(), directory.fd(), name.c_str(),
                RENAME_NOREPLACE) == 0) {
    return true;
  }
  const bool taken = errno == EEXIST;
  const bool linked = taken || (errno == EINVAL &&
                                (linkat(directory.fd(), temp.c_str(),
                                        directory.fd(), name.c_str(), 0) == 0 ||
                                 errno == EEXIST));
  files::RemoveEntryIn(directory, temp);
  return linked;
}

// Makes the database at a fresh name beside |name| and links it into
// place; when another process got there first its database is kept.
bool CreateDatabase(const Directory& directory, const std::string& name,
                    const char* schema) {
  // A creation that was killed half-way left its file behind.
  RemoveLeftoversOfGoneMakers(directory);
  std::string temp;
  const int fd =
      CreateTemporaryFile(directory, name + ".new", kStoreFileMode, &temp);
  if (fd < 0) return false;
  close(fd);
  bool made;
  {
    Database db;
    made =
        OpenConnection(directory.PathOf(temp),
                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, &db) &&
        sqlite3_exec(db.get(), "PRAGMA journal_mode=WAL", nullptr, nullptr,
                     nullptr) == SQLITE_OK &&
        sqlite3_exec(db.get(), schema, nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  if (!made) {
    files::RemoveEntryIn(directory, temp);
    QUMO_RECORD_STORAGE_FAILURE();
    return false;
  }
  if (!MoveIntoPlace(directory, temp, name)) {
    QUMO_RECORD_FAILURE(QUMO_ERR_IO);
    return false;
  }
  return true;
}

}  // namespace

OpenResult OpenDatabase(const char* appliance_path, const char* schema,
                        bool create, Database* db, Wait wait) {
  std::string relative;
  std::string name;
  if (!SplitAppliancePath(appliance_path, &relative, &name)) {
    return OpenResult::kFailed;
  }
  Directory directory;
  switch (
      OpenRootDirectory(relative, kStoreDirectoryMode, create, &directory)) {
    case DirectoryOpen::kOpened:
      break;
    case DirectoryOpen::kAbsent:
      return OpenResult::kAbsent;
    case DirectoryOpen::kFailed:
      return OpenResult::kFailed;
  }
  OpenResult found = CheckDatabaseFile(directory, name);
  if (found == OpenResult::kAbsent) {
    if (!create) return OpenResult::kAbsent;
    if (!CreateDatabase(directory, name, schema)) return OpenResult::kFailed;
    found = CheckDatabaseFile(directory, name);
  }
  if (found != OpenResult::kOpened) {
    if (found == OpenResult::kAbsent) QUMO_RECORD_FAILURE(QUMO_ERR_IO);
    return OpenResult::kFailed;
  }
  // No other account can change the directory, so the name that was
  // checked is the file SQLite opens. A connection lives within one call
  // on one thread, so SQLite's own locking around each API call is not
  // needed.
  if (!OpenConnection(
          directory.PathOf(name),
          SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
          db, wait)) {
    db->reset();
    QUMO_RECORD_STORAGE_FAILURE();
    return OpenResult::kFailed;
  }
  return OpenResult::kOpened;
}

Statement Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    QUMO_RECORD_STORAGE_FAILURE();
    return nullptr;
  }
  return Statement(statement);
}

bool BindText(sqlite3_stmt* statement, int index, const char* text) {
  if (sqlite3_bind_text(statement, index, text, -1, SQLITE_TRANSIENT) !=
      SQLITE_OK) {
    QUMO_RECORD_STORAGE_FAILURE();
    return false;
  }
  return true;
}

bool BindText(sqlite3_stmt* statement, int index, const std::string& text) {
  if (sqlite3_bind_text64(statement, index, text.data(), text.size(),
                          SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
    QUMO_RECORD_STORAGE_FAILURE();
    return false;
  }
  return true;
}

bool BindInt64(sqlite3_stmt* statement, int index, int64_t value) {
  if (sqlite3_bind_int64(statement, index, value) != SQLITE_OK) {
    QUMO_RECORD_STORAGE_FAILURE();
    return false;
  }
  return true;
}

bool StepToEnd(sqlite3_stmt* statement) {
  int status;
  while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
  }
  if (status != SQLITE_DONE) {
    QUMO_RECORD_STORAGE_FAILURE();
    return false;
  }
  return true;
}

bool Execute(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    QUMO_RECORD_STORAGE_FAILURE();
    return false;
  }
  return true;
}

WriteTransaction::WriteTransaction(sqlite3* db)
    : db_(db), began_(Execute(db, "BEGIN IMMEDIATE")), open_(began_) {}

WriteTransaction::~WriteTransaction() {
  if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool WriteTransaction::Commit() {
  if (!open_) return false;
  if (!Execute(db_, "COMMIT")) return false;
  open_ = false;
  return true;
}

ReadTransaction::ReadTransaction(sqlite3* db)
    : db_(db), began_(Execute(db, "BEGIN DEFERRED")) {}

ReadTransaction::~ReadTransaction() {
  if (began_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace qumo::system
