// The log store's records kept ready for a dump: chunks of records already
// in the dump's line format but for the time and the host name, which
// depend on the dumping process (its time zone and host), so that a dump
// copies them rather than reading every record of the table again.
//
// A chunk holds the records whose ids run from its first to its last id,
// every record of the table in that range. Writers keep that true in their
// own write transaction: a clean drops every chunk, and a record added
// inside a chunk's range drops that chunk. Records that no chunk covers
// (between chunks, after the last one, or in a dropped one) are read from
// the table by the dump, which then makes chunks of them once there are
// enough.
#ifndef QUMO_STANDIN_SYSTEM_DUMP_CHUNKS_H_
#define QUMO_STANDIN_SYSTEM_DUMP_CHUNKS_H_

#include <sqlite3.h>
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "sqlite_store.h"

namespace qumo::system {

// Drops the chunks that a record with the ids about to be added would fall
// into; made once per write transaction, before the first insert.
class ChunkKeeper {
 public:
  explicit ChunkKeeper(sqlite3* db);

  bool ready() const { return ready_; }

  // Drops the chunk whose range holds |id|, if there is one; false (error
  // state set) on failure.
  bool BeforeInsert(long long id);

 private:
  bool ready_ = false;
  bool any_ = false;  // whether any chunk ends at or after an id
  long long last_covered_ = 0;
  Statement drop_;
};

// Drops every chunk, in the caller's write transaction (a clean).
bool DropAllChunks(sqlite3* db);

// One record as a chunk keeps it: the text before the time ("LEVEL\tID\t"),
// the time, and the text after the host name ("USER\tEVENT\n").
struct ChunkRecord {
  int64_t time;
  const char* before;
  size_t before_length;
  const char* after;
  size_t after_length;
};

// Walks the records of one chunk's bytes. Next() is false at the end or at
// bytes that are no records (which a store of this code never holds).
class ChunkReader {
 public:
  ChunkReader(const void* bytes, size_t length)
      : at_(static_cast<const char*>(bytes)), end_(at_ + length) {}

  bool Next(ChunkRecord* record);
  bool AtEnd() const { return at_ == end_; }

 private:
  const char* at_;
  const char* end_;
};

// How many bytes at the start of |bytes| are whole records: where a run of
// records read in pieces is cut, the rest going with the next piece.
size_t WholeRecordsLength(const void* bytes, size_t length);

// The texts of the record in |row| (a row of "id, level, time, user,
// event") around its time and host name, as the dump writes them.
void DumpRecordTexts(sqlite3_stmt* row, std::string* before,
                     std::string* after);

// Appends one record to |chunk| in a chunk's format.
void AppendChunkRecord(int64_t time, const std::string& before,
                       const std::string& after, std::string* chunk);

// Makes chunks of every record no chunk covers yet, in a write transaction
// of its own that is given up at once when another process writes: the
// dump that calls it is done already and need not wait. False when nothing
// was made (a failure here changes nothing and sets no error state).
bool MakeChunksOfUncoveredRecords(sqlite3* db);

// Whether the table that holds the chunks is there (the first dump that
// keeps any makes it) into |*exists|; false (error state set) when that
// cannot be told.
bool FindChunkTable(sqlite3* db, bool* exists);

// The bytes of the records the chunks hold; -1 (error state set) on
// failure.
long long ChunkBytes(sqlite3* db);

// How many records no chunk covers make it worth making chunks of them.
constexpr long long kRecordsWorthAChunk = 4096;

// Turns a text column into a field of the dump: an empty text as "-", and
// each byte of |unwritable| as a space.
void AppendDumpField(const unsigned char* text, int length,
                     const char* unwritable, std::string* out);

constexpr char kNotInField[] = "\t\r\n";
constexpr char kNotInEvent[] = "\r\n";

}  // namespace qumo::system

#endif  // QUMO_STANDIN_SYSTEM_DUMP_CHUNKS_H_
