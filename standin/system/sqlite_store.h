// The SQLite databases the stand-in keeps its records in: opening them
// (creating one whole, or not at all), statements and transactions.
#ifndef QUMO_STANDIN_SYSTEM_SQLITE_STORE_H_
#define QUMO_STANDIN_SYSTEM_SQLITE_STORE_H_

#include <sqlite3.h>
#include <stdint.h>

#include <memory>
#include <optional>
#include <string>

#include "error_state.h"
#include "qumo_appliance.h"

namespace qumo::system {

struct DatabaseCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const {
    sqlite3_finalize(statement);
  }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

enum class OpenResult { kOpened, kAbsent, kFailed };

// Opens the database that the appliance path |appliance_path| names. Its
// directory is the appliance's own (directories.h: mode 0755 when made)
// and the database must be a regular file of the state root's account
// with one name, else it is refused. When it does not exist: with
// |create| it is made whole from |schema| (mode 0600, in write-ahead-log
// mode, under a temporary name and then moved into place, so no process
// ever sees it half made); without, kAbsent and nothing is created.
// kFailed records the error state.
// Whether a connection waits while another process writes (long enough
// for a bulk import to finish), or fails at once.
enum class Wait { kForWriters, kNever };

OpenResult OpenDatabase(const char* appliance_path, const char* schema,
                        bool create, Database* db,
                        Wait wait = Wait::kForWriters);

// For a store opened without creating it: nothing when it is open, else
// what the caller answers at once, |absent| for a store never made and
// |failed| for one that cannot be opened (the error state is recorded).
//   if (const auto answer = AnswerUnlessOpened(OpenX(false, &db), 0, -1)) {
//     return *answer;
//   }
template <typename Answer>
std::optional<Answer> AnswerUnlessOpened(OpenResult opened, Answer absent,
                                         Answer failed) {
  switch (opened) {
    case OpenResult::kOpened:
      return std::nullopt;
    case OpenResult::kAbsent:
      return absent;
    case OpenResult::kFailed:
      break;
  }
  return failed;
}

// Prepares |sql|; null (error state set) on failure.
Statement Prepare(sqlite3* db, const char* sql);

// Binds |text| as text parameter |index| (from 1), copied by SQLite.
bool BindText(sqlite3_stmt* statement, int index, const char* text);
bool BindText(sqlite3_stmt* statement, int index, const std::string& text);
bool BindInt64(sqlite3_stmt* statement, int index, int64_t value);

// Steps |statement| to its end (SQLITE_DONE); false (error state set) on
// any other result.
bool StepToEnd(sqlite3_stmt* statement);

// Runs |sql|, statements without parameters; false (error state set) on
// failure.
bool Execute(sqlite3* db, const char* sql);

// A write transaction, taken at once (BEGIN IMMEDIATE) so that writers wait
// for each other at the start rather than fail on upgrading a read lock.
// Rolled back on destruction unless committed.
class WriteTransaction {
 public:
  explicit WriteTransaction(sqlite3* db);
  ~WriteTransaction();
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;

  bool began() const { return began_; }
  bool Commit();

 private:
  sqlite3* db_;
  bool began_;
  bool open_;
};

// A read transaction: every read made while it lives sees one state of the
// database (the one of its first read), whatever other connections commit
// meanwhile. Ended on destruction.
class ReadTransaction {
 public:
  explicit ReadTransaction(sqlite3* db);
  ~ReadTransaction();
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

  bool began() const { return began_; }

 private:
  sqlite3* db_;
  bool began_;
};

}  // namespace qumo::system

// Records QUMO_ERR_STORAGE at the caller's statement.
#define QUMO_RECORD_STORAGE_FAILURE() QUMO_RECORD_FAILURE(QUMO_ERR_STORAGE)

#endif  // QUMO_STANDIN_SYSTEM_SQLITE_STORE_H_
