#include "sqlite_store.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "directories.h"
#include "error_state.h"
#include "leftover_files.h"
#include "qumo_appliance.h"

namespace qumo_system {
namespace {

// Long enough for a bulk import of another process to finish.
constexpr int kBusyTimeoutMs = 60000;

bool OpenConnection(const std::string& path, int flags, Database* db) {
  sqlite3* raw = nullptr;
  const int status = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  db->reset(raw);
  if (status != SQLITE_OK) return false;
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  sqlite3_extended_result_codes(raw, 1);
  return sqlite3_exec(raw, "PRAGMA synchronous=FULL", nullptr, nullptr,
                      nullptr) == SQLITE_OK;
}

// Makes the database at a fresh name beside |path| and links it into place;
// when another process got there first its database is kept.
bool CreateDatabase(const std::string& path, const char* schema) {
  const std::string directory = ParentDirectory(path);
  if (!MakeDirectories(directory)) return false;
  // A creation that was killed half-way left its file behind.
  RemoveFilesOfGoneCreators(directory);
  std::string temp = path + ".new.XXXXXX";
  const int fd = mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) {
    QUMO_RECORD_FAILURE(QUMO_ERR_IO);
    return false;
  }
  RecordCreator(temp);
  fchmod(fd, 0644);
  close(fd);
  bool made;
  {
    Database db;
    made = OpenConnection(temp, SQLITE_OPEN_READWRITE, &db) &&
           sqlite3_exec(db.get(), "PRAGMA journal_mode=WAL", nullptr, nullptr,
                        nullptr) == SQLITE_OK &&
           sqlite3_exec(db.get(), schema, nullptr, nullptr, nullptr) ==
               SQLITE_OK;
  }
  if (!made) {
    unlink(temp.c_str());
    ForgetCreator(temp);
    QUMO_RECORD_STORAGE_FAILURE();
    return false;
  }
  const bool linked = link(temp.c_str(), path.c_str()) == 0 || errno == EEXIST;
  unlink(temp.c_str());
  ForgetCreator(temp);
  if (!linked) {
    QUMO_RECORD_FAILURE(QUMO_ERR_IO);
    return false;
  }
  return true;
}

}  // namespace

OpenResult OpenDatabase(const std::string& path, const char* schema,
                        bool create, Database* db) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    if (errno != ENOENT) {
      QUMO_RECORD_FAILURE(QUMO_ERR_IO);
      return OpenResult::kFailed;
    }
    if (!create) return OpenResult::kAbsent;
    if (!CreateDatabase(path, schema)) return OpenResult::kFailed;
  }
  // A connection lives within one call on one thread, so SQLite's own
  // locking around each API call is not needed.
  if (!OpenConnection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, db)) {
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

}  // namespace qumo_system
