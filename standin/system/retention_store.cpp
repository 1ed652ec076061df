/*
 * Keeps the retention tables in one SQLite database and gives C callers the policy and time zone
 * records as JSON text. The setters check their input and write through StoreRecordText, which may
 * create the store; the getters go through GetRecord and ReadRecord, which never create it. Both
 * paths open the database with OpenRetentionStore, which upgrades the schema first, so the
 * statements here can count on the newest tables and columns. Each call opens its own connection,
 * and the only thing calls share is the database itself.
 */
#include "retention_store.h"

#include <json/json.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "error_state.h"
#include "export.h"
#include "fault_switch.h"
#include "qumo_appliance.h"
#include "qumo_retention.h"
#include "state_root.h"
#include "strict_json.h"
#include "target_kinds.h"
#include "time_zone.h"

namespace qumo::system {
namespace {

constexpr char kRetentionStore[] = "/var/lib/qumoretention/retention.db";

// The schema of version 0. A new store runs this and then every step below, so a column or table
// added both here and in a step would make that step fail as a duplicate.
constexpr char kRetentionSchema[] =
    "CREATE TABLE policies(prefix TEXT NOT NULL, name TEXT NOT NULL,"
    " record TEXT NOT NULL, PRIMARY KEY(prefix, name));"
    "CREATE TABLE timezones(prefix TEXT NOT NULL, name TEXT NOT NULL,"
    " record TEXT NOT NULL, PRIMARY KEY(prefix, name));"
    "CREATE TABLE runs(id INTEGER PRIMARY KEY, prefix TEXT NOT NULL,"
    " name TEXT NOT NULL, time INTEGER NOT NULL, policy TEXT,"
    " target_existed INTEGER NOT NULL, outcome TEXT NOT NULL);"
    "CREATE TABLE targets(kind INTEGER NOT NULL, name TEXT NOT NULL,"
    " PRIMARY KEY(kind, name));";

// What stores of earlier versions lack, one step per version: the
// snapshots (1), the log records of runs not yet written to the
// disaster-recovery log (2), and what started a run, the zone it counted
// in, whether it waited for another run and what it removed (3). A new store
// gets them right after the schema.
constexpr const char* kSchemaSteps[] = {
    "ALTER TABLE runs ADD COLUMN kept INTEGER;"
    "ALTER TABLE runs ADD COLUMN removed INTEGER;"
    "CREATE TABLE snapshots(prefix TEXT NOT NULL, target TEXT NOT NULL,"
    " name TEXT NOT NULL, time INTEGER NOT NULL,"
    " PRIMARY KEY(prefix, target, name));"
    "CREATE INDEX snapshots_by_time ON snapshots(prefix, target, time);"
    "PRAGMA user_version = 1;",
    "CREATE TABLE pending_logs(run_id INTEGER PRIMARY KEY, key TEXT NOT NULL,"
    " level INTEGER NOT NULL, time INTEGER NOT NULL, user TEXT NOT NULL,"
    " event TEXT NOT NULL);"
    "PRAGMA user_version = 2;",
    "ALTER TABLE runs ADD COLUMN started_by TEXT;"
    "ALTER TABLE runs ADD COLUMN account TEXT;"
    "ALTER TABLE runs ADD COLUMN zone TEXT;"
    "ALTER TABLE runs ADD COLUMN waited INTEGER;"
    "ALTER TABLE runs ADD COLUMN removed_snapshots TEXT;"
    "PRAGMA user_version = 3;",
};
// Three steps give version 3. Appending a step raises this by itself, but the step must end by
// setting user_version to its own index plus one, or the next opening would run it again.
constexpr int kSchemaVersion =
    static_cast<int>(sizeof(kSchemaSteps) / sizeof(kSchemaSteps[0]));

// SQLite reports user_version 0 for a database that never set it, which is how a store with only
// the base schema is recognised. Real versions are not negative, so -1 can stand for failure.
int SchemaVersion(sqlite3* db) {
  Statement version = Prepare(db, "PRAGMA user_version");
  if (version == nullptr || sqlite3_step(version.get()) != SQLITE_ROW) {
    QUMO_RECORD_STORAGE_FAILURE();
    return -1;
  }
  return sqlite3_column_int(version.get(), 0);
}

// Brings a store of an earlier schema up to date, once, in one transaction.
bool UpgradeSchema(sqlite3* db) {
  // Checked first without a transaction, so an up-to-date store costs one read and no write lock.
  // A version above kSchemaVersion also passes and is left as it is.
  const int version = SchemaVersion(db);
  if (version < 0) return false;
  if (version >= kSchemaVersion) return true;
  WriteTransaction transaction(db);
  if (!transaction.began()) return false;
  // Read again under the write transaction, because another process may have upgraded the store
  // since the first look. If that one read 1 and the store is now at 3, the loop does nothing;
  // going by the old value would add columns that exist.
  const int current = SchemaVersion(db);
  if (current < 0) return false;
  // The version doubles as the index of the next step: a store at 1 runs kSchemaSteps[1] and [2]
  // and ends at 3. A failing step returns before Commit, so no half-upgraded schema is committed.
  for (int step = current; step < kSchemaVersion; ++step) {
    if (!Execute(db, kSchemaSteps[step])) return false;
  }
  return transaction.Commit();
}

// Both texts number their parameters alike, 1 for the prefix and 2 for the name, so BindTarget
// serves either; the upsert takes the record as 3.
struct TableStatements {
  const char* select;
  const char* upsert;
};

// One fixed statement text per table; names and records are only ever
// bound as parameters.
const TableStatements& StatementsOf(RecordTable table) {
  static const TableStatements policy = {
      "SELECT record FROM policies WHERE prefix = ?1 AND name = ?2",
      "INSERT INTO policies(prefix, name, record) VALUES(?1, ?2, ?3)"
      " ON CONFLICT(prefix, name) DO UPDATE SET record = excluded.record"};
  static const TableStatements timezone = {
      "SELECT record FROM timezones WHERE prefix = ?1 AND name = ?2",
      "INSERT INTO timezones(prefix, name, record) VALUES(?1, ?2, ?3)"
      " ON CONFLICT(prefix, name) DO UPDATE SET record = excluded.record"};
  return table == RecordTable::kPolicy ? policy : timezone;
}

// Parses |text| as one JSON object with string members "prefix" and
// "name"; false (error state QUMO_ERR_BAD_TEXT) otherwise.
bool ParseTarget(const char* text, RetentionTarget* target) {
  // Null is reported as a bad argument, apart from text that is present but does not parse.
  if (text == nullptr) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return false;
  }
  Json::Value value;
  // The order matters: JsonCpp allows lookup by member name only on an object or null, so
  // isObject() has to come before the lookups. A missing member reads as null and fails
  // isString().
  const bool parsed = qumo::common::ParseStrictJson(text, &value) &&
                      value.isObject() && value["prefix"].isString() &&
                      value["name"].isString();
  if (!parsed) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_TEXT);
    return false;
  }
  target->prefix = value["prefix"].asString();
  target->name = value["name"].asString();
  return true;
}

// Fills parameters 1 and 2, so a statement used with it must have the prefix and the name in those
// places, whatever its columns are called.
bool BindTarget(sqlite3_stmt* statement, const RetentionTarget& target) {
  return BindText(statement, 1, target.prefix) &&
         BindText(statement, 2, target.name);
}

// Returns 0 with the record in |*text|, 1 when there is none and -1 on failure. |*text| is written
// only on 0, and the caller then owns the buffer and releases it with free().
int GetRecord(RecordTable table, const char* id, char** text) {
  RetentionTarget target;
  if (text == nullptr) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return -1;
  }
  if (!ParseTarget(id, &target)) return -1;
  Database db;
  // Opened without creating, so asking for a record leaves no empty store behind; a store that
  // does not exist gives 1, the same answer as a missing row.
  if (const auto answer =
          AnswerUnlessOpened(OpenRetentionStore(false, &db), 1, -1)) {
    return *answer;
  }
  std::string stored;
  switch (ReadRecord(db.get(), table, target, &stored)) {
    case StoredRecord::kAbsent:
      return 1;
    case StoredRecord::kFailed:
      return -1;
    case StoredRecord::kFound:
      break;
  }
  char* copy = CopyToMalloc(stored);
  if (copy == nullptr) return -1;
  *text = copy;
  return 0;
}

// Stores |text| as it is as the record of |target|.
int StoreRecordText(RecordTable table, const RetentionTarget& target,
                    const char* text) {
  // Writing is what may bring the store into being, hence true here where the readers pass false.
  Database db;
  if (OpenRetentionStore(true, &db) != OpenResult::kOpened) return -1;
  // One statement, so the earlier record is replaced whole or kept.
  Statement upsert = Prepare(db.get(), StatementsOf(table).upsert);
  return upsert != nullptr && BindTarget(upsert.get(), target) &&
                 BindText(upsert.get(), 3, text) && StepToEnd(upsert.get())
             ? 0
             : -1;
}

// The record carries its own key: prefix and name are taken out of the JSON, but the whole text is
// stored, including members that are not looked at here.
int SetRecord(RecordTable table, const char* record) {
  RetentionTarget target;
  if (!ParseTarget(record, &target)) return -1;
  return StoreRecordText(table, target, record);
}

// True when a run would read the time zone of |record| (a JSON object):
// no "posixTz", or a text that the zone reader takes or that is empty.
// Otherwise false (error state QUMO_ERR_BAD_TEXT), so that a zone is
// refused when it is stored rather than by every run after.
bool IsUsableTimezoneRecord(const char* record) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  if (record != nullptr &&
      reader->parse(record, record + strlen(record), &value, nullptr) &&
      value.isObject()) {
    // JsonCpp gives null for a missing member, so a record without "posixTz" and one that sets it
    // to null are both accepted. Any other non-string, such as a number, is refused.
    const Json::Value& zone = value["posixTz"];
    if (zone.isNull() ||
        (zone.isString() && ZoneTextRefusal(zone.asString()).empty())) {
      return true;
    }
  }
  QUMO_RECORD_FAILURE(QUMO_ERR_BAD_TEXT);
  return false;
}

}  // namespace

// Copies size() + 1 bytes to include the terminator, so "abc" takes 4. It uses malloc because the
// exported functions hand the buffer to C callers.
char* CopyToMalloc(const std::string& text) {
  char* copy = static_cast<char*>(malloc(text.size() + 1));
  if (copy == nullptr) {
    QUMO_RECORD_FAILURE(QUMO_ERR_NO_MEMORY);
    return nullptr;
  }
  memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// The upgrade runs on every opening, also one meant only for reading. If it fails the connection
// is dropped, so no caller works on a store that lacks columns its statements name.
OpenResult OpenRetentionStore(bool create, Database* db) {
  const OpenResult opened =
      OpenDatabase(kRetentionStore, kRetentionSchema, create, db);
  if (opened == OpenResult::kOpened && !UpgradeSchema(db->get())) {
    db->reset();
    return OpenResult::kFailed;
  }
  return opened;
}

// The kind is checked before the name, so an unknown kind with a null name is reported as
// QUMO_ERR_UNKNOWN_KIND.
bool CheckRegistryTarget(int kind, const char* name) {
  if (TargetKindPrefix(kind) == nullptr) {
    QUMO_RECORD_FAILURE(QUMO_ERR_UNKNOWN_KIND);
    return false;
  }
  if (name == nullptr) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return false;
  }
  return true;
}

const char* TargetKindPrefix(int kind) {
  const qumo::common::TargetKind* known = qumo::common::TargetKindOf(kind);
  return known == nullptr ? nullptr : known->prefix;
}

StoredRecord ReadRecord(sqlite3* db, RecordTable table,
                        const RetentionTarget& target, std::string* text) {
  Statement select = Prepare(db, StatementsOf(table).select);
  if (select == nullptr || !BindTarget(select.get(), target)) {
    return StoredRecord::kFailed;
  }
  // Prefix and name are the primary key, so there is at most one row and a single step settles the
  // answer. A missing row is a normal result and records no error.
  switch (sqlite3_step(select.get())) {
    case SQLITE_ROW:
      // SQLite owns the column's memory only as long as the statement stands on this row, so the
      // text is copied out before returning. The column is NOT NULL, so the pointer is not
      // expected to be null.
      text->assign(
          reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 0)),
          static_cast<size_t>(sqlite3_column_bytes(select.get(), 0)));
      return StoredRecord::kFound;
    case SQLITE_DONE:
      return StoredRecord::kAbsent;
    default:
      QUMO_RECORD_STORAGE_FAILURE();
      return StoredRecord::kFailed;
  }
}

bool ForgetTargetRecords(const RetentionTarget& target) {
  Database db;
  if (const auto answer =
          AnswerUnlessOpened(OpenRetentionStore(false, &db), true, false)) {
    return *answer;
  }
  WriteTransaction transaction(db.get());
  if (!transaction.began()) return false;
  // All three take prefix and name as parameters 1 and 2. Deleting where no row matches still
  // succeeds, so a target with only some of these records is no error. Rows in runs and
  // pending_logs stay, which keeps the history of a forgotten target.
  for (const char* sql :
       {"DELETE FROM policies WHERE prefix = ?1 AND name = ?2",
        "DELETE FROM timezones WHERE prefix = ?1 AND name = ?2",
        "DELETE FROM snapshots WHERE prefix = ?1 AND target = ?2"}) {
    Statement remove = Prepare(db.get(), sql);
    if (remove == nullptr || !BindTarget(remove.get(), target) ||
        !StepToEnd(remove.get())) {
      return false;
    }
  }
  return transaction.Commit();
}

}  // namespace qumo::system

QUMO_EXPORT int QUMORETENTIONJsonGetPolicyInfo(const char* id, char** text) {
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  return qumo::system::GetRecord(qumo::system::RecordTable::kPolicy, id, text);
}

QUMO_EXPORT int QUMORETENTIONJsonGetPolicyTimezone(const char* id,
                                                   char** text) {
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  return qumo::system::GetRecord(qumo::system::RecordTable::kTimezone, id,
                                 text);
}

// Only the JSON form and the two key members are checked; what the policy itself says is stored
// unexamined.
QUMO_EXPORT int QUMORETENTIONJsonSetPolicyInfo(const char* record) {
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  return qumo::system::SetRecord(qumo::system::RecordTable::kPolicy, record);
}

QUMO_EXPORT int QUMORETENTIONJsonSetPolicyTimezone(const char* record) {
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  qumo::system::RetentionTarget target;
  // Both checks come before the store is opened, so a refused record leaves the earlier one in
  // place.
  if (!qumo::system::ParseTarget(record, &target) ||
      !qumo::system::IsUsableTimezoneRecord(record)) {
    return -1;
  }
  return qumo::system::StoreRecordText(qumo::system::RecordTable::kTimezone,
                                       target, record);
}

QUMO_EXPORT int QUMORetentionRawRecordSet(int record, const char* prefix,
                                          const char* name, const char* text) {
  using qumo::system::RecordTable;
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  // Checked here because std::string must not be built from a null pointer, which the {prefix,
  // name} below would do.
  if (prefix == nullptr || name == nullptr || text == nullptr) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return -1;
  }
  // Unknown numbers must be refused before the choice below, which would otherwise send everything
  // but the policy number to the time zone table.
  if (record != QUMO_RETENTION_POLICY_RECORD &&
      record != QUMO_RETENTION_TIMEZONE_RECORD) {
    QUMO_RECORD_FAILURE(QUMO_ERR_UNKNOWN_KIND);
    return -1;
  }
  const RecordTable table = record == QUMO_RETENTION_POLICY_RECORD
                                ? RecordTable::kPolicy
                                : RecordTable::kTimezone;
  // The text is stored without being parsed, and the key comes from the arguments, so the prefix
  // and name inside the text, if it has them, need not agree with the row.
  return qumo::system::StoreRecordText(table, {prefix, name}, text);
}
