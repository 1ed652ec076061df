#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>

#include "checked_file.h"
#include "dump_chunks.h"
#include "dump_pipeline.h"
#include "error_state.h"
#include "export.h"
#include "fault_switch.h"
#include "log_store.h"
#include "qumo_appliance.h"
#include "qumo_log.h"

namespace qumo::system {
namespace {

// Opens |file|, the caller's existing dump file, for writing and empties
// it: never through a link and never waiting on a FIFO, and only a regular
// file of this process's own with no second name (which would be a file
// elsewhere), so that a name another account replaced is not written.
// -1 (error state set) on failure; |*opened| is what was opened.
int OpenDumpFile(const char* file, struct stat* opened) {
  const int fd = OpenOwnFile(file, O_WRONLY);
  if (fd < 0) return -1;
  // An empty file is left as it is: on ext4 truncating marks the file to
  // be flushed to disk when closed, a write a dump read once does not need.
  if (fstat(fd, opened) != 0 ||
      (opened->st_size != 0 && ftruncate(fd, 0) != 0)) {
    close(fd);
    QUMO_RECORD_FAILURE(QUMO_ERR_IO);
    return -1;
  }
  return fd;
}

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') {
    return "localhost";
  }
  for (char* c = name; *c != '\0'; ++c) {
    if (*c == '\t' || *c == '\n' || *c == '\r') *c = ' ';
  }
  return name;
}

constexpr long long kNoId = std::numeric_limits<long long>::min();
constexpr long long kPastEveryId = std::numeric_limits<long long>::max();

constexpr char kChunks[] =
    "SELECT first_id, last_id FROM dump_chunks ORDER BY first_id";

constexpr char kRecordsBetween[] =
    "SELECT id, level, time, user, event FROM records"
    " WHERE id > ?1 AND id < ?2 ORDER BY id";

// The records of a dump are handed on in parts of about this size: small
// enough that the first lines are written soon and that the parts in
// flight take little memory, large enough that a part is worth a thread's
// turn.
constexpr size_t kPartBytes = size_t{256} << 10;

struct BlobCloser {
  void operator()(sqlite3_blob* blob) const { sqlite3_blob_close(blob); }
};
using Blob = std::unique_ptr<sqlite3_blob, BlobCloser>;

// Reads the records of a dump in id order into the parts of a pipeline:
// the kept chunks straight from their pages, and the records no chunk
// covers from the table. Stops early, with no failure of its own, once the
// pipeline has failed (it tells what).
class DumpReader {
 public:
  DumpReader(sqlite3* db, DumpPipeline* lines) : db_(db), lines_(lines) {}

  // The records of the table strictly between the ids |after| and
  // |before|; false (error state set) on failure.
  bool PutRecordsBetween(sqlite3_stmt* rows, long long after,
                         long long before) {
    if (!BindInt64(rows, 1, after) || !BindInt64(rows, 2, before)) {
      return false;
    }
    std::string* part = nullptr;
    int status = SQLITE_DONE;
    while (!stopped_ && (status = sqlite3_step(rows)) == SQLITE_ROW) {
      if (part == nullptr) {
        if (!TakePart(&part)) break;
        part->clear();
        part->reserve(kPartBytes + kPartBytes / 4);
      }
      DumpRecordTexts(rows, &before_, &after_);
      AppendChunkRecord(sqlite3_column_int64(rows, 2), before_, after_, part);
      ++uncovered_;
      if (part->size() >= kPartBytes) {
        lines_->HandOver();
        part = nullptr;
      }
    }
    if (part != nullptr) lines_->HandOver();
    sqlite3_reset(rows);
    if (!stopped_ && status != SQLITE_DONE) {
      QUMO_RECORD_STORAGE_FAILURE();
      return false;
    }
    return true;
  }

  // The chunk whose first id is |first|, read straight into parts, each
  // cut after its last whole record.
  bool PutChunk(long long first) {
    if (!OpenChunk(first)) return false;
    const size_t bytes = static_cast<size_t>(sqlite3_blob_bytes(chunk_.get()));
    size_t offset = 0;
    carried_.clear();
    while (offset < bytes) {
      std::string* part = nullptr;
      if (!TakePart(&part)) return true;
      size_t used = 0;
      size_t whole = 0;
      // A record longer than a part makes the part grow until it holds the
      // record whole.
      do {
        const size_t piece = std::min(kPartBytes, bytes - offset);
        const size_t carried = used == 0 ? carried_.size() : 0;
        // The part's old bytes are overwritten; only what it grows by is
        // cleared first.
        part->resize(used + carried + piece);
        if (carried > 0) memcpy(&(*part)[0], carried_.data(), carried);
        used += carried;
        if (sqlite3_blob_read(chunk_.get(), &(*part)[used],
                              static_cast<int>(piece),
                              static_cast<int>(offset)) != SQLITE_OK) {
          QUMO_RECORD_STORAGE_FAILURE();
          return false;
        }
        used += piece;
        offset += piece;
        whole = WholeRecordsLength(part->data(), used);
      } while (whole == 0 && offset < bytes);
      // The last part keeps whatever follows its last record, which its
      // formatting then finds is no record.
      if (offset < bytes) {
        carried_.assign(part->data() + whole, used - whole);
        part->resize(whole);
      }
      lines_->HandOver();
    }
    return true;
  }

  bool stopped() const { return stopped_; }
  long long uncovered() const { return uncovered_; }

 private:
  bool TakePart(std::string** part) {
    *part = lines_->NextPart();
    if (*part == nullptr) {
      stopped_ = true;
      return false;
    }
    return true;
  }

  // Points chunk_ at the chunk whose first id is |first|; false (error
  // state set) on failure.
  bool OpenChunk(long long first) {
    const sqlite3_int64 row = static_cast<sqlite3_int64>(first);
    int opened;
    if (chunk_ != nullptr) {
      opened = sqlite3_blob_reopen(chunk_.get(), row);
    } else {
      sqlite3_blob* blob = nullptr;
      opened = sqlite3_blob_open(db_, "main", "dump_chunks", "records", row, 0,
                                 &blob);
      chunk_.reset(blob);
    }
    if (opened != SQLITE_OK) QUMO_RECORD_STORAGE_FAILURE();
    return opened == SQLITE_OK;
  }

  sqlite3* const db_;
  DumpPipeline* const lines_;
  Blob chunk_;
  std::string carried_;  // the start of a record cut off a part
  std::string before_;
  std::string after_;
  bool stopped_ = false;
  long long uncovered_ = 0;
};

// Reads every record, in id order: the chunks as they are, and the records
// no chunk covers from the table, all in one read of the database. False
// (error state set) on a failure of the store.
bool ReadRecords(sqlite3* db, DumpPipeline* lines, long long* uncovered) {
  // The table is read in one sequential pass; mapping it spares a copy of
  // every page.
  sqlite3_exec(db, "PRAGMA mmap_size=1073741824", nullptr, nullptr, nullptr);
  ReadTransaction read(db);
  if (!read.began()) return false;
  bool chunked = false;
  if (!FindChunkTable(db, &chunked)) return false;
  Statement chunks = chunked ? Prepare(db, kChunks) : nullptr;
  if (chunked && chunks == nullptr) return false;
  Statement between = Prepare(db, kRecordsBetween);
  if (between == nullptr) return false;
  DumpReader reader(db, lines);
  long long after = kNoId;
  int status = SQLITE_DONE;
  while (chunks != nullptr && !reader.stopped() &&
         (status = sqlite3_step(chunks.get())) == SQLITE_ROW) {
    const long long first = sqlite3_column_int64(chunks.get(), 0);
    if (!reader.PutRecordsBetween(between.get(), after, first) ||
        !reader.PutChunk(first)) {
      return false;
    }
    after = sqlite3_column_int64(chunks.get(), 1);
  }
  if (!reader.stopped() && status != SQLITE_DONE) {
    QUMO_RECORD_STORAGE_FAILURE();
    return false;
  }
  if (!reader.PutRecordsBetween(between.get(), after, kPastEveryId)) {
    return false;
  }
  *uncovered = reader.uncovered();
  return true;
}

// Writes log |kind| into |fd|; the number of records, or -1 (error state
// set). Once the dump is whole, the records it read from the table are
// kept in chunks for the next one when there are enough of them.
long long DumpLog(int kind, int fd) {
  Database db;
  if (const auto answer =
          AnswerUnlessOpened(OpenLogStore(kind, false, &db), 0, -1)) {
    return *answer;
  }
  DumpPipeline lines(fd, HostName());
  long long uncovered = 0;
  if (!ReadRecords(db.get(), &lines, &uncovered)) return -1;
  // With nothing to keep, the store is closed (and its pages unmapped)
  // while the last lines are written.
  const bool keep = uncovered >= kRecordsWorthAChunk;
  if (!keep) db.reset();
  const int failure = lines.Finish();
  if (failure != QUMO_ERR_NONE) {
    QUMO_RECORD_FAILURE(failure);
    return -1;
  }
  if (keep) MakeChunksOfUncoveredRecords(db.get());
  return lines.lines();
}

}  // namespace
}  // namespace qumo::system

// The records carry no translated texts, so every |lang| reads the same.
QUMO_EXPORT int QUMOLogGet1(int kind, const char* file, const char* lang) {
  if (file == nullptr) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return -1;
  }
  // A failure leaves no dump behind; only the caller's own regular file
  // is removed, never a file or link that stands in its place.
  int injected;
  if (QUMO_FAULT_INJECTED(-1, &injected)) {
    // Only a failure removes the file; a result given by the switch leaves
    // it as the caller made it.
    if (injected < 0) qumo::system::RemoveOwnFile(file, nullptr);
    return injected;
  }
  std::string store;
  if (!qumo::system::LogStorePath(kind, &store)) {
    qumo::system::RemoveOwnFile(file, nullptr);
    return -1;
  }
  struct stat opened;
  const int fd = qumo::system::OpenDumpFile(file, &opened);
  if (fd < 0) return -1;
  const long long count = qumo::system::DumpLog(kind, fd);
  const bool closed = close(fd) == 0;
  if (count < 0 || !closed) {
    if (!closed && count >= 0) QUMO_RECORD_FAILURE(QUMO_ERR_IO);
    qumo::system::RemoveOwnFile(file, &opened);
    return -1;
  }
  return count > INT_MAX ? INT_MAX : static_cast<int>(count);
}
