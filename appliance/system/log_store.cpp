/*
 * Keeps log records in the SQLite database that a log kind maps to, and offers path lookup,
 * clearing, appending and bulk import on it. Each database operation resolves the kind to a path,
 * opens the store and works on a connection held by that call alone. Append and import create a
 * store that is absent, while clearing treats it as already empty. Append and import share one
 * insert statement text and InsertRecord; import adds line parsing in front and commits only after
 * the last line went in.
 */
#include "log_store.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "error_state.h"
#include "export.h"
#include "fault_switch.h"
#include "qumo_appliance.h"
#include "qumo_log.h"
#include "state_root.h"

namespace qumo_system {
namespace {

struct LogKind {
  int kind;
  const char* appliance_path;
};

// LogStorePath refuses a kind that has no row here, so a new log needs its row before the other
// functions can open it.
constexpr LogKind kLogKinds[] = {
    {QUMO_LOG_KIND_DR, "/var/log/qumolog/drlog.db"},
};

// Records are read back in time order, ties in the order they were added,
// which the index gives directly (it ends in the rowid).
constexpr char kLogSchema[] =
    "CREATE TABLE records("
    " id INTEGER PRIMARY KEY,"
    " level INTEGER NOT NULL,"
    " time INTEGER NOT NULL,"
    " user TEXT NOT NULL,"
    " event TEXT NOT NULL);"
    "CREATE INDEX records_by_time ON records(time);";

// The id is left out, so SQLite assigns it, normally one above the largest present; that is what
// makes the id reflect the order of adding.
constexpr char kInsertRecord[] =
    "INSERT INTO records(level, time, user, event) VALUES(?1, ?2, ?3, ?4)";

// Enough page cache that a bulk import keeps the time index in memory.
constexpr char kImportCache[] = "PRAGMA cache_size=-262144";

bool InsertRecord(sqlite3_stmt* insert, long long level, long long when,
                  const char* user, const char* event) {
  // The final reset makes the statement ready for another row, which lets ImportLines prepare it
  // once. The chain stops at the first step that fails.
  return BindInt64(insert, 1, level) && BindInt64(insert, 2, when) &&
         BindText(insert, 3, user) && BindText(insert, 4, event) &&
         StepToEnd(insert) && sqlite3_reset(insert) == SQLITE_OK;
}

// Reads a decimal integer that ends at a tab; the tab is replaced by a NUL
// and |*text| moved past it.
bool TakeNumberField(char** text, long long* value) {
  char* start = *text;
  // strtoll alone would skip leading blanks and accept a plus sign; checking the first character
  // refuses both, and an empty field too.
  if (!(*start == '-' || (*start >= '0' && *start <= '9'))) return false;
  // strtoll signals overflow through errno and does not clear it on success, so an older value
  // would look like a failure.
  errno = 0;
  char* end = nullptr;
  *value = strtoll(start, &end, 10);
  // A lone "-" leaves end at start, and "12x" stops at the x, so both are refused.
  if (errno != 0 || end == start || *end != '\t') return false;
  *text = end + 1;
  return true;
}

// Splits an import line "LEVEL\tEPOCH\tUSER\tEVENT" in place.
bool ParseImportLine(char* line, long long* level, long long* when,
                     const char** user, const char** event) {
  // For "3\t1700000000\tbob\tdisk full" the level becomes 3, the time 1700000000, and rest then
  // points at "bob".
  char* rest = line;
  // The level must fit an int, the type that QUMOLogAppend takes; the time may use the whole long
  // long range.
  if (!TakeNumberField(&rest, level) || *level < INT_MIN || *level > INT_MAX ||
      !TakeNumberField(&rest, when)) {
    return false;
  }
  // Only the first tab after the user splits, so the event keeps any later tabs. Both texts point
  // into the line buffer and hold only until the next line is read.
  char* tab = strchr(rest, '\t');
  if (tab == nullptr) return false;
  *tab = '\0';
  *user = rest;
  *event = tab + 1;
  return true;
}

// Keeps the length in step with the shortened text: "abc\r\n" goes from 5 to 3. A last line
// without a line end stays as it is.
void DropLineEnd(char* line, ssize_t* length) {
  if (*length > 0 && line[*length - 1] == '\n') line[--*length] = '\0';
  if (*length > 0 && line[*length - 1] == '\r') line[--*length] = '\0';
}

// Inserts every line of |lines|; -1 (error state set) at the first bad one.
long long ImportLines(sqlite3* db, FILE* lines, size_t* failed_line) {
  Statement insert = Prepare(db, kInsertRecord);
  if (insert == nullptr) return -1;
  // getline allocates this buffer and enlarges it as needed, so every way out after the loop
  // starts has to free it.
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t length;
  long long count = 0;
  while ((length = getline(&line, &capacity, lines)) >= 0) {
    DropLineEnd(line, &length);
    long long level = 0, when = 0;
    const char* user = nullptr;
    const char* event = nullptr;
    // A NUL inside the line makes strlen smaller than the length read; the text behind it would be
    // lost, so the line is refused.
    if (static_cast<size_t>(length) != strlen(line) ||
        !ParseImportLine(line, &level, &when, &user, &event)) {
      // count holds the lines already inserted, so after two good lines the bad one is reported as
      // 3.
      if (failed_line != nullptr) *failed_line = static_cast<size_t>(count) + 1;
      free(line);
      QUMO_RECORD_FAILURE(QUMO_ERR_BAD_TEXT);
      return -1;
    }
    if (!InsertRecord(insert.get(), level, when, user, event)) {
      free(line);
      return -1;
    }
    ++count;
  }
  free(line);
  // getline returns -1 at the end of the input and on a read error alike; only ferror tells them
  // apart.
  if (ferror(lines)) {
    QUMO_RECORD_FAILURE(QUMO_ERR_IO);
    return -1;
  }
  return count;
}

}  // namespace

bool LogStorePath(int kind, std::string* path) {
  for (const LogKind& known : kLogKinds) {
    if (known.kind == kind) {
      return ResolveAppliancePath(known.appliance_path, path);
    }
  }
  QUMO_RECORD_FAILURE(QUMO_ERR_UNKNOWN_KIND);
  return false;
}

OpenResult OpenLogStore(int kind, bool create, Database* db) {
  std::string path;
  if (!LogStorePath(kind, &path)) return OpenResult::kFailed;
  return OpenDatabase(path, kLogSchema, create, db);
}

}  // namespace qumo_system

QUMO_EXPORT int QUMOLogFilePathGet(int kind, char* path, size_t size) {
  if (QUMO_FAULT_INJECTED()) return -1;
  std::string file;
  if (!qumo_system::LogStorePath(kind, &file)) return -1;
  return qumo_system::CopyOut(file, path, size) ? 0 : -1;
}

QUMO_EXPORT int QUMOLogClean(int kind) {
  if (QUMO_FAULT_INJECTED()) return -1;
  qumo_system::Database db;
  switch (qumo_system::OpenLogStore(kind, false, &db)) {
    case qumo_system::OpenResult::kAbsent:
      return 0;
    case qumo_system::OpenResult::kFailed:
      return -1;
    case qumo_system::OpenResult::kOpened:
      break;
  }
  // The delete is committed only when it succeeded, because the chain below stops at the first
  // failure.
  qumo_system::WriteTransaction transaction(db.get());
  return transaction.began() &&
                 qumo_system::Execute(db.get(), "DELETE FROM records") &&
                 transaction.Commit()
             ? 0
             : -1;
}

QUMO_EXPORT int QUMOLogAppend(int kind, int level, time_t when,
                              const char* user, const char* event) {
  if (QUMO_FAULT_INJECTED()) return -1;
  if (user == nullptr || event == nullptr) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return -1;
  }
  qumo_system::Database db;
  if (qumo_system::OpenLogStore(kind, true, &db) !=
      qumo_system::OpenResult::kOpened) {
    return -1;
  }
  // Declared after db and therefore destroyed before it, as SQLite wants statements finalized
  // before their connection closes.
  qumo_system::Statement insert =
      qumo_system::Prepare(db.get(), qumo_system::kInsertRecord);
  return insert != nullptr && qumo_system::InsertRecord(insert.get(), level,
                                                        when, user, event)
             ? 0
             : -1;
}

QUMO_EXPORT long long QUMOLogImport(int kind, FILE* lines,
                                    size_t* failed_line) {
  // Stays 0 unless the text of a line is refused, so -1 together with 0 points to a cause other
  // than a malformed line.
  if (failed_line != nullptr) *failed_line = 0;
  if (QUMO_FAULT_INJECTED()) return -1;
  if (lines == nullptr) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return -1;
  }
  qumo_system::Database db;
  if (qumo_system::OpenLogStore(kind, true, &db) !=
      qumo_system::OpenResult::kOpened) {
    return -1;
  }
  // A negative cache_size counts KiB, so this asks for 256 MiB. The result is ignored because the
  // import works without it, only slower.
  sqlite3_exec(db.get(), qumo_system::kImportCache, nullptr, nullptr, nullptr);
  qumo_system::WriteTransaction transaction(db.get());
  if (!transaction.began()) return -1;
  const long long count =
      qumo_system::ImportLines(db.get(), lines, failed_line);
  // A failed commit also gives -1, so a count is returned only for records that are stored.
  if (count < 0 || !transaction.Commit()) return -1;
  return count;
}
