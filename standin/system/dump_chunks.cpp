#include "dump_chunks.h"

#include <string.h>

#include <limits>
#include <vector>

#include "decimal.h"
#include "error_state.h"
#include "qumo_appliance.h"

namespace qumo::system {
namespace {

constexpr char kChunkSchema[] =
    "CREATE TABLE IF NOT EXISTS dump_chunks("
    " first_id INTEGER PRIMARY KEY,"
    " last_id INTEGER NOT NULL,"
    " records BLOB NOT NULL)";

constexpr char kChunkRanges[] =
    "SELECT first_id, last_id FROM dump_chunks ORDER BY first_id";

constexpr char kRecordsBetween[] =
    "SELECT id, level, time, user, event FROM records"
    " WHERE id > ?1 AND id < ?2 ORDER BY id";

constexpr char kInsertChunk[] =
    "INSERT INTO dump_chunks(first_id, last_id, records) VALUES(?1, ?2, ?3)";

// A chunk of about this many bytes is read in one piece by the dump.
constexpr size_t kChunkBytes = 1 << 20;

constexpr long long kNoId = std::numeric_limits<long long>::min();
constexpr long long kPastEveryId = std::numeric_limits<long long>::max();

// Each record: the time, the two lengths, then the two texts.
constexpr size_t kRecordHead = sizeof(int64_t) + 2 * sizeof(uint32_t);

void AppendDecimal(long long value, std::string* out) {
  char text[qumo::common::kDecimalRoom];
  out->append(text, qumo::common::FormatDecimal(value, text));
}

struct IdRange {
  long long first;
  long long last;
};

bool ReadChunkRanges(sqlite3* db, std::vector<IdRange>* ranges) {
  Statement rows = Prepare(db, kChunkRanges);
  if (rows == nullptr) return false;
  int status;
  while ((status = sqlite3_step(rows.get())) == SQLITE_ROW) {
    ranges->push_back({sqlite3_column_int64(rows.get(), 0),
                       sqlite3_column_int64(rows.get(), 1)});
  }
  return status == SQLITE_DONE;
}

bool InsertChunk(sqlite3_stmt* insert, long long first, long long last,
                 const std::string& records) {
  return BindInt64(insert, 1, first) && BindInt64(insert, 2, last) &&
         sqlite3_bind_blob(insert, 3, records.data(),
                           static_cast<int>(records.size()),
                           SQLITE_STATIC) == SQLITE_OK &&
         StepToEnd(insert) && sqlite3_reset(insert) == SQLITE_OK;
}

// Makes chunks of the records strictly between |after| and |before|.
bool MakeChunksBetween(sqlite3* db, sqlite3_stmt* insert, long long after,
                       long long before) {
  Statement rows = Prepare(db, kRecordsBetween);
  if (rows == nullptr || !BindInt64(rows.get(), 1, after) ||
      !BindInt64(rows.get(), 2, before)) {
    return false;
  }
  std::string chunk;
  std::string head;
  std::string tail;
  long long first = kNoId;
  long long last = kNoId;
  int status;
  while ((status = sqlite3_step(rows.get())) == SQLITE_ROW) {
    last = sqlite3_column_int64(rows.get(), 0);
    if (first == kNoId) first = last;
    DumpRecordTexts(rows.get(), &head, &tail);
    AppendChunkRecord(sqlite3_column_int64(rows.get(), 2), head, tail, &chunk);
    if (chunk.size() >= kChunkBytes) {
      if (!InsertChunk(insert, first, last, chunk)) return false;
      chunk.clear();
      first = kNoId;
    }
  }
  if (status != SQLITE_DONE) return false;
  return first == kNoId || InsertChunk(insert, first, last, chunk);
}

}  // namespace

ChunkKeeper::ChunkKeeper(sqlite3* db) {
  bool exists = false;
  if (!FindChunkTable(db, &exists)) return;
  if (!exists) {
    ready_ = true;
    return;
  }
  Statement last = Prepare(db, "SELECT max(last_id) FROM dump_chunks");
  drop_ =
      Prepare(db,
              "DELETE FROM dump_chunks WHERE first_id ="
              " (SELECT max(first_id) FROM dump_chunks WHERE first_id <= ?1)"
              " AND last_id >= ?1");
  if (last == nullptr || drop_ == nullptr ||
      sqlite3_step(last.get()) != SQLITE_ROW) {
    QUMO_RECORD_STORAGE_FAILURE();
    return;
  }
  any_ = sqlite3_column_type(last.get(), 0) != SQLITE_NULL;
  last_covered_ = sqlite3_column_int64(last.get(), 0);
  ready_ = true;
}

bool ChunkKeeper::BeforeInsert(long long id) {
  // New records mostly come after every chunk.
  if (!any_ || id > last_covered_) return true;
  return BindInt64(drop_.get(), 1, id) && StepToEnd(drop_.get()) &&
         sqlite3_reset(drop_.get()) == SQLITE_OK;
}

bool DropAllChunks(sqlite3* db) {
  bool exists = false;
  return FindChunkTable(db, &exists) &&
         (!exists || Execute(db, "DELETE FROM dump_chunks"));
}

bool FindChunkTable(sqlite3* db, bool* exists) {
  Statement table = Prepare(db,
                            "SELECT 1 FROM sqlite_master"
                            " WHERE type = 'table' AND name = 'dump_chunks'");
  if (table == nullptr) return false;
  const int status = sqlite3_step(table.get());
  if (status != SQLITE_ROW && status != SQLITE_DONE) {
    QUMO_RECORD_STORAGE_FAILURE();
    return false;
  }
  *exists = status == SQLITE_ROW;
  return true;
}

long long ChunkBytes(sqlite3* db) {
  bool exists = false;
  if (!FindChunkTable(db, &exists)) return -1;
  if (!exists) return 0;
  // length() of a blob reads no more than its size.
  Statement sum =
      Prepare(db, "SELECT coalesce(sum(length(records)), 0) FROM dump_chunks");
  if (sum == nullptr || sqlite3_step(sum.get()) != SQLITE_ROW) {
    QUMO_RECORD_STORAGE_FAILURE();
    return -1;
  }
  return sqlite3_column_int64(sum.get(), 0);
}

void AppendDumpField(const unsigned char* text, int length,
                     const char* unwritable, std::string* out) {
  if (text == nullptr || length <= 0) {
    out->push_back('-');
    return;
  }
  // SQLite ends the text with a zero byte; one inside it counts as
  // unwritable too.
  const char* source = reinterpret_cast<const char*>(text);
  const size_t size = static_cast<size_t>(length);
  const size_t start = out->size();
  out->append(source, size);
  char* field = &(*out)[start];
  for (size_t i = strcspn(source, unwritable); i < size;
       i += 1 + strcspn(source + i + 1, unwritable)) {
    field[i] = ' ';
  }
}

void DumpRecordTexts(sqlite3_stmt* row, std::string* before,
                     std::string* after) {
  before->clear();
  AppendDecimal(sqlite3_column_int64(row, 1), before);
  before->push_back('\t');
  AppendDecimal(sqlite3_column_int64(row, 0), before);
  before->push_back('\t');
  after->clear();
  AppendDumpField(sqlite3_column_text(row, 3), sqlite3_column_bytes(row, 3),
                  kNotInField, after);
  after->push_back('\t');
  AppendDumpField(sqlite3_column_text(row, 4), sqlite3_column_bytes(row, 4),
                  kNotInEvent, after);
  after->push_back('\n');
}

void AppendChunkRecord(int64_t time, const std::string& before,
                       const std::string& after, std::string* chunk) {
  const uint32_t lengths[2] = {static_cast<uint32_t>(before.size()),
                               static_cast<uint32_t>(after.size())};
  chunk->append(reinterpret_cast<const char*>(&time), sizeof(time));
  chunk->append(reinterpret_cast<const char*>(lengths), sizeof(lengths));
  chunk->append(before);
  chunk->append(after);
}

bool ChunkReader::Next(ChunkRecord* record) {
  if (static_cast<size_t>(end_ - at_) < kRecordHead) return false;
  uint32_t lengths[2];
  memcpy(&record->time, at_, sizeof(record->time));
  memcpy(lengths, at_ + sizeof(record->time), sizeof(lengths));
  const size_t texts = static_cast<size_t>(lengths[0]) + lengths[1];
  if (static_cast<size_t>(end_ - at_) - kRecordHead < texts) return false;
  record->before = at_ + kRecordHead;
  record->before_length = lengths[0];
  record->after = record->before + lengths[0];
  record->after_length = lengths[1];
  at_ += kRecordHead + texts;
  return true;
}

size_t WholeRecordsLength(const void* bytes, size_t length) {
  ChunkReader reader(bytes, length);
  ChunkRecord record;
  const char* end = static_cast<const char*>(bytes);
  while (reader.Next(&record)) end = record.after + record.after_length;
  return static_cast<size_t>(end - static_cast<const char*>(bytes));
}

bool MakeChunksOfUncoveredRecords(sqlite3* db) {
  PreservedErrorState unchanged;
  // Another writer would make this wait; the dump is done and need not.
  sqlite3_busy_timeout(db, 0);
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) !=
      SQLITE_OK) {
    return false;
  }
  std::vector<IdRange> ranges;
  bool made =
      sqlite3_exec(db, kChunkSchema, nullptr, nullptr, nullptr) == SQLITE_OK &&
      ReadChunkRanges(db, &ranges);
  Statement insert = made ? Prepare(db, kInsertChunk) : nullptr;
  made = insert != nullptr;
  long long after = kNoId;
  for (size_t i = 0; made && i <= ranges.size(); ++i) {
    const long long before = i < ranges.size() ? ranges[i].first : kPastEveryId;
    made = MakeChunksBetween(db, insert.get(), after, before);
    if (i < ranges.size()) after = ranges[i].last;
  }
  insert.reset();
  made = made &&
         sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!made) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  return made;
}

}  // namespace qumo::system
