#include "log_store.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "acting_user.h"
#include "decimal.h"
#include "directories.h"
#include "dump_chunks.h"
#include "error_state.h"
#include "export.h"
#include "fault_switch.h"
#include "import_lines.h"
#include "qumo_appliance.h"
#include "qumo_log.h"
#include "state_root.h"

namespace qumo::system {
namespace {

struct LogKind {
  int kind;
  const char* appliance_path;
  // The event of the record a clean leaves behind.
  const char* cleared_event;
};

constexpr LogKind kLogKinds[] = {
    {QUMO_LOG_KIND_DR, "/var/log/qumolog/drlog.db",
     "The disaster-recovery log was cleared."},
};

constexpr int kWarningLevel = 2;

// Records are read back in time order, ties in the order they were added.
// The rowid itself carries that order, so a dump is a plain scan of the
// table rather than a walk of an index with a table lookup per record:
// id = time * 2^24 + (records added before it in the same second).
constexpr char kLogSchema[] =
    "CREATE TABLE records("
    " id INTEGER PRIMARY KEY,"
    " level INTEGER NOT NULL,"
    " time INTEGER NOT NULL,"
    " user TEXT NOT NULL,"
    " event TEXT NOT NULL);";

constexpr int kSequenceBits = 24;
// Times beyond this distance from the epoch (some 17000 years) would not
// leave room for the sequence in a 64-bit id.
constexpr long long kTimeLimit = 1LL << 39;

constexpr char kLastInSecond[] =
    "SELECT max(id) FROM records WHERE id >= ?1 AND id < ?2";

constexpr char kInsertRecord[] =
    "INSERT INTO records(id, level, time, user, event)"
    " VALUES(?1, ?2, ?3, ?4, ?5)";

// Enough page cache that a bulk import keeps the time index in memory.
constexpr char kImportCache[] = "PRAGMA cache_size=-262144";

// Adds records inside the caller's write transaction, which keeps the
// choice of each id and its insertion together.
class RecordInserter {
 public:
  explicit RecordInserter(sqlite3* db)
      : last_in_second_(Prepare(db, kLastInSecond)),
        insert_(Prepare(db, kInsertRecord)),
        chunks_(db) {}

  bool ready() const {
    return last_in_second_ != nullptr && insert_ != nullptr && chunks_.ready();
  }

  bool Insert(long long level, long long when, const char* user,
              const char* event) {
    long long id = 0;
    return NextId(when, &id) && chunks_.BeforeInsert(id) &&
           BindInt64(insert_.get(), 1, id) &&
           BindInt64(insert_.get(), 2, level) &&
           BindInt64(insert_.get(), 3, when) &&
           BindText(insert_.get(), 4, user) &&
           BindText(insert_.get(), 5, event) && StepToEnd(insert_.get()) &&
           sqlite3_reset(insert_.get()) == SQLITE_OK;
  }

 private:
  bool NextId(long long when, long long* id) {
    if (when >= kTimeLimit || when < -kTimeLimit) {
      QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
      return false;
    }
    const long long first = when * (1LL << kSequenceBits);
    const long long end = first + (1LL << kSequenceBits);
    // The transaction keeps other writers out, so the id after the last one
    // given here is still free.
    if (last_id_ >= first && last_id_ < end) {
      *id = last_id_ + 1;
      if (*id >= end) {
        QUMO_RECORD_FAILURE(QUMO_ERR_NO_ROOM);
        return false;
      }
      last_id_ = *id;
      return true;
    }
    sqlite3_stmt* lookup = last_in_second_.get();
    if (!BindInt64(lookup, 1, first) || !BindInt64(lookup, 2, end))
      return false;
    const int status = sqlite3_step(lookup);
    if (status != SQLITE_ROW) {
      QUMO_RECORD_STORAGE_FAILURE();
      return false;
    }
    const bool none = sqlite3_column_type(lookup, 0) == SQLITE_NULL;
    *id = none ? first : sqlite3_column_int64(lookup, 0) + 1;
    sqlite3_reset(lookup);
    if (*id >= end) {
      QUMO_RECORD_FAILURE(QUMO_ERR_NO_ROOM);
      return false;
    }
    last_id_ = *id;
    return true;
  }

  Statement last_in_second_;
  Statement insert_;
  ChunkKeeper chunks_;
  long long last_id_ = std::numeric_limits<long long>::min();
};

// Reads a decimal integer that ends at a tab and moves |*text| past the tab.
bool TakeNumberField(char** text, long long* value) {
  char* start = *text;
  char* tab = strchr(start, '\t');
  if (tab == nullptr || !qumo::common::ParseDecimal(
                            std::string_view(start, tab - start), value)) {
    return false;
  }
  *text = tab + 1;
  return true;
}

// Splits an import line "LEVEL\tEPOCH\tUSER\tEVENT" in place.
bool ParseImportLine(char* line, long long* level, long long* when,
                     const char** user, const char** event) {
  char* rest = line;
  if (!TakeNumberField(&rest, level) || *level < INT_MIN || *level > INT_MAX ||
      !TakeNumberField(&rest, when)) {
    return false;
  }
  char* tab = strchr(rest, '\t');
  if (tab == nullptr) return false;
  *tab = '\0';
  *user = rest;
  *event = tab + 1;
  // Neither may be empty: the dump's reader would take the next field for it.
  return **user != '\0' && **event != '\0';
}

// A parsed import line; its texts are in the import's text arena.
struct ImportRecord {
  long long when;
  long long level;
  size_t user;   // offset of the user name in the arena
  size_t event;  // offset of the event text in the arena
};

// Reads and checks every line of |lines| before anything is stored; false
// (error state set) at the first bad one.
bool ReadRecordLines(FILE* lines, std::vector<ImportRecord>* records,
                     std::string* arena, size_t* failed_line) {
  return ReadImportLines(lines, failed_line, [&](char* line, size_t length) {
    ImportRecord record{};
    const char* user = nullptr;
    const char* event = nullptr;
    if (length != strlen(line) ||
        !ParseImportLine(line, &record.level, &record.when, &user, &event)) {
      return false;
    }
    record.user = arena->size();
    arena->append(user).push_back('\0');
    record.event = arena->size();
    arena->append(event).push_back('\0');
    records->push_back(record);
    return true;
  });
}

// Inserts every line of |lines|; -1 (error state set) at the first bad one.
// The records go in in time order, which keeps the table's pages in
// order too: random order would make every insert a search of the table.
long long ImportLines(sqlite3* db, FILE* lines, size_t* failed_line) {
  std::vector<ImportRecord> records;
  std::string arena;
  if (!ReadRecordLines(lines, &records, &arena, failed_line)) return -1;
  std::stable_sort(records.begin(), records.end(),
                   [](const ImportRecord& a, const ImportRecord& b) {
                     return a.when < b.when;
                   });
  RecordInserter inserter(db);
  if (!inserter.ready()) return -1;
  for (const ImportRecord& record : records) {
    if (!inserter.Insert(record.level, record.when, &arena[record.user],
                         &arena[record.event])) {
      return -1;
    }
  }
  return static_cast<long long>(records.size());
}

const LogKind* FindLogKind(int kind) {
  for (const LogKind& known : kLogKinds) {
    if (known.kind == kind) return &known;
  }
  QUMO_RECORD_FAILURE(QUMO_ERR_UNKNOWN_KIND);
  return nullptr;
}

// Keeps |key| in the caller's write transaction; 1 when it was kept
// before. The keys live beside the records, in a table of their own that a
// clear leaves alone: a record appended under a key, and then cleared, is
// never appended again. The table is made by the first append that needs
// it.
int KeepAppendKey(sqlite3* db, const char* key) {
  if (!Execute(db,
               "CREATE TABLE IF NOT EXISTS appended_keys("
               "key TEXT PRIMARY KEY) WITHOUT ROWID")) {
    return -1;
  }
  Statement keep = Prepare(
      db, "INSERT INTO appended_keys(key) VALUES(?1) ON CONFLICT DO NOTHING");
  if (keep == nullptr || !BindText(keep.get(), 1, key) ||
      !StepToEnd(keep.get())) {
    return -1;
  }
  return sqlite3_changes(db) == 0 ? 1 : 0;
}

// Appends one record to log |kind|, under |key| unless it is null: 0, 1
// when |key| was appended under before (nothing appended), -1 (error state
// set) on failure.
int AppendRecord(int kind, const char* key, int level, time_t when,
                 const char* user, const char* event) {
  // The dump's reader cannot tell an empty field from a run of tabs.
  if (user == nullptr || event == nullptr || *user == '\0' || *event == '\0') {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return -1;
  }
  Database db;
  if (OpenLogStore(kind, true, &db) != OpenResult::kOpened) return -1;
  WriteTransaction transaction(db.get());
  if (!transaction.began()) return -1;
  if (key != nullptr) {
    const int kept = KeepAppendKey(db.get(), key);
    if (kept != 0) return kept;
  }
  RecordInserter inserter(db.get());
  return inserter.ready() && inserter.Insert(level, when, user, event) &&
                 transaction.Commit()
             ? 0
             : -1;
}

}  // namespace

const char* LogStoreAppliancePath(int kind) {
  const LogKind* known = FindLogKind(kind);
  return known != nullptr ? known->appliance_path : nullptr;
}

bool LogStorePath(int kind, std::string* path) {
  const char* appliance_path = LogStoreAppliancePath(kind);
  return appliance_path != nullptr &&
         ResolveAppliancePath(appliance_path, path);
}

OpenResult OpenLogStore(int kind, bool create, Database* db, Wait wait) {
  const char* appliance_path = LogStoreAppliancePath(kind);
  if (appliance_path == nullptr) return OpenResult::kFailed;
  return OpenDatabase(appliance_path, kLogSchema, create, db, wait);
}

long long RegularFileSize(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)
             ? static_cast<long long>(status.st_size)
             : 0;
}

bool LogStorePlaceUsable(int kind) {
  const char* appliance_path = LogStoreAppliancePath(kind);
  std::string relative;
  std::string name;
  if (appliance_path == nullptr ||
      !SplitAppliancePath(appliance_path, &relative, &name)) {
    return false;
  }
  Directory directory;
  return OpenRootDirectory(relative, 0755, false, &directory) !=
         DirectoryOpen::kFailed;
}

}  // namespace qumo::system

QUMO_EXPORT int QUMOLogFilePathGet(int kind, char* path, size_t size) {
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  std::string file;
  // The caller looks at the path itself, so it must not lead through
  // anything another account could have changed.
  if (!qumo::system::LogStorePath(kind, &file) ||
      !qumo::system::LogStorePlaceUsable(kind)) {
    return -1;
  }
  return qumo::system::CopyOut(file, path, size) ? 0 : -1;
}

// The log is emptied and given the record of who emptied it in one
// transaction, so that no clear goes unrecorded; an absent log is made to
// hold that record too.
QUMO_EXPORT int QUMOLogClean(int kind) {
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  const qumo::system::LogKind* known = qumo::system::FindLogKind(kind);
  if (known == nullptr) return -1;
  qumo::system::Database db;
  if (qumo::system::OpenLogStore(kind, true, &db) !=
      qumo::system::OpenResult::kOpened) {
    return -1;
  }
  const std::string user = qumo::system::ActingUser();
  qumo::system::WriteTransaction transaction(db.get());
  if (!transaction.began() ||
      !qumo::system::Execute(db.get(), "DELETE FROM records") ||
      !qumo::system::DropAllChunks(db.get())) {
    return -1;
  }
  qumo::system::RecordInserter inserter(db.get());
  return inserter.ready() &&
                 inserter.Insert(qumo::system::kWarningLevel, time(nullptr),
                                 user.c_str(), known->cleared_event) &&
                 transaction.Commit()
             ? 0
             : -1;
}

QUMO_EXPORT long long QUMOLogRecordBytes(int kind) {
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  std::string path;
  if (!qumo::system::LogStorePath(kind, &path)) return -1;
  const long long files = qumo::system::RegularFileSize(path) +
                          qumo::system::RegularFileSize(path + "-wal");
  // Never waits for a writer: a store that is busy, or cannot be read,
  // counts whole.
  const qumo::system::PreservedErrorState unchanged;
  qumo::system::Database db;
  if (qumo::system::OpenLogStore(kind, false, &db,
                                 qumo::system::Wait::kNever) !=
      qumo::system::OpenResult::kOpened) {
    return files;
  }
  const long long kept = qumo::system::ChunkBytes(db.get());
  return kept < 0 ? files : std::max(0LL, files - kept);
}

QUMO_EXPORT int QUMOLogAppend(int kind, int level, time_t when,
                              const char* user, const char* event) {
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  return qumo::system::AppendRecord(kind, nullptr, level, when, user, event);
}

QUMO_EXPORT long long QUMOLogImport(int kind, FILE* lines,
                                    size_t* failed_line) {
  if (failed_line != nullptr) *failed_line = 0;
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  if (lines == nullptr) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return -1;
  }
  qumo::system::Database db;
  if (qumo::system::OpenLogStore(kind, true, &db) !=
      qumo::system::OpenResult::kOpened) {
    return -1;
  }
  sqlite3_exec(db.get(), qumo::system::kImportCache, nullptr, nullptr, nullptr);
  qumo::system::WriteTransaction transaction(db.get());
  if (!transaction.began()) return -1;
  const long long count =
      qumo::system::ImportLines(db.get(), lines, failed_line);
  if (count < 0 || !transaction.Commit()) return -1;
  return count;
}

QUMO_EXPORT int QUMOLogAppendOnce(int kind, const char* key, int level,
                                  time_t when, const char* user,
                                  const char* event) {
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  if (key == nullptr || *key == '\0') {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return -1;
  }
  return qumo::system::AppendRecord(kind, key, level, when, user, event);
}

QUMO_EXPORT int QUMOLogTimeSpan(int kind, long long* first, long long* last) {
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  if (first == nullptr || last == nullptr) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return -1;
  }
  qumo::system::Database db;
  if (const auto answer = qumo::system::AnswerUnlessOpened(
          qumo::system::OpenLogStore(kind, false, &db), 1, -1)) {
    return *answer;
  }
  // Each of min and max alone is one step down the table; together in one
  // statement they would be a scan of it.
  long long ids[2] = {};
  const char* const kEnds[] = {"SELECT min(id) FROM records",
                               "SELECT max(id) FROM records"};
  for (int end = 0; end < 2; ++end) {
    qumo::system::Statement span = qumo::system::Prepare(db.get(), kEnds[end]);
    if (span == nullptr) return -1;
    if (sqlite3_step(span.get()) != SQLITE_ROW) {
      QUMO_RECORD_STORAGE_FAILURE();
      return -1;
    }
    if (sqlite3_column_type(span.get(), 0) == SQLITE_NULL) return 1;
    ids[end] = sqlite3_column_int64(span.get(), 0);
  }
  constexpr long long kSecond = 1LL << qumo::system::kSequenceBits;
  // The ids of a second start at time * 2^24: floor division, so that a
  // time before 1970 is counted as the second it lies in.
  const auto time_of = [](long long id) {
    return id >= 0 ? id / kSecond : -((-id + kSecond - 1) / kSecond);
  };
  *first = time_of(ids[0]);
  *last = time_of(ids[1]);
  return 0;
}

// The time range is a range of the rowid, so the count walks only the
// records in it, in time order, without an index of its own.
QUMO_EXPORT int QUMOLogCountByTime(int kind, long long from, long long to,
                                   long long width, unsigned levels,
                                   long long* counts) {
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  constexpr long long kMostBuckets = 1000;
  constexpr long long kLimit = qumo::system::kTimeLimit;
  if (counts == nullptr || width < 1 || from < -kLimit || to >= kLimit ||
      from > to || (to - from) / width >= kMostBuckets) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return -1;
  }
  const long long buckets = (to - from) / width + 1;
  std::fill(counts, counts + 3 * buckets, 0);
  qumo::system::Database db;
  if (const auto answer = qumo::system::AnswerUnlessOpened(
          qumo::system::OpenLogStore(kind, false, &db), 0, -1)) {
    return *answer;
  }
  qumo::system::Statement scan = qumo::system::Prepare(
      db.get(), "SELECT time, level FROM records WHERE id >= ?1 AND id <= ?2");
  constexpr long long kSecond = 1LL << qumo::system::kSequenceBits;
  // The last id of the last second, written so that it cannot overflow.
  if (scan == nullptr ||
      !qumo::system::BindInt64(scan.get(), 1, from * kSecond) ||
      !qumo::system::BindInt64(scan.get(), 2, to * kSecond + (kSecond - 1))) {
    return -1;
  }
  int status = SQLITE_ROW;
  while ((status = sqlite3_step(scan.get())) == SQLITE_ROW) {
    const long long level = sqlite3_column_int64(scan.get(), 1);
    if (level < 1 || level > 3 || (levels & (1u << level)) == 0) continue;
    const long long when = sqlite3_column_int64(scan.get(), 0);
    counts[3 * ((when - from) / width) + (level - 1)] += 1;
  }
  if (status != SQLITE_DONE) {
    QUMO_RECORD_STORAGE_FAILURE();
    return -1;
  }
  return 0;
}
