#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <memory>
#include <string>

#include "checked_file.h"
#include "dump_chunks.h"
#include "error_state.h"
#include "export.h"
#include "fault_switch.h"
#include "local_time_text.h"
#include "log_store.h"
#include "qumo_appliance.h"
#include "qumo_log.h"

namespace qumo::system {
namespace {

// A dump is a long run of short writes; they are gathered here and written
// out in large blocks.
class OutputBuffer {
 public:
  explicit OutputBuffer(int fd) : fd_(fd), data_(new char[kCapacity]) {}
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  // Room for |length| more bytes at the end; flushes first when needed.
  char* Reserve(size_t length) {
    if (used_ + length > kCapacity) Flush();
    if (length > kCapacity) {
      overflow_.resize(length);
      return &overflow_[0];
    }
    return data_.get() + used_;
  }
  void Commit(char* start, size_t length) {
    if (start == data_.get() + used_) {
      used_ += length;
    } else {
      WriteOut(start, length);
    }
  }
  void Append(const char* text, size_t length) {
    char* room = Reserve(length);
    memcpy(room, text, length);
    Commit(room, length);
  }
  void Put(char c) {
    if (used_ == kCapacity) Flush();
    data_[used_++] = c;
  }
  // False when a write failed.
  bool Flush() {
    WriteOut(data_.get(), used_);
    used_ = 0;
    return !failed_;
  }

 private:
  static constexpr size_t kCapacity = 1 << 20;

  void WriteOut(const char* data, size_t length) {
    while (length > 0 && !failed_) {
      const ssize_t n = write(fd_, data, length);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failed_ = true;
        return;
      }
      data += n;
      length -= static_cast<size_t>(n);
    }
  }

  int fd_;
  std::unique_ptr<char[]> data_;
  size_t used_ = 0;
  bool failed_ = false;
  std::string overflow_;
};

// Opens |file|, the caller's existing dump file, for writing and empties
// it: never through a link and never waiting on a FIFO, and only a regular
// file of this process's own with no second name (which would be a file
// elsewhere), so that a name another account replaced is not written.
// -1 (error state set) on failure; |*opened| is what was opened.
int OpenDumpFile(const char* file, struct stat* opened) {
  const int fd = OpenOwnFile(file, O_WRONLY);
  if (fd < 0) return -1;
  if (fstat(fd, opened) != 0 || ftruncate(fd, 0) != 0) {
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
    "SELECT first_id, last_id, records FROM dump_chunks ORDER BY first_id";

constexpr char kRecordsBetween[] =
    "SELECT id, level, time, user, event FROM records"
    " WHERE id > ?1 AND id < ?2 ORDER BY id";

// Writes the lines of a dump, each from the texts of a record around its
// time and the host name, whether a chunk kept them or the table gave them.
class DumpWriter {
 public:
  explicit DumpWriter(OutputBuffer* out) : out_(out), host_(HostName()) {}

  void Put(const ChunkRecord& record) {
    out_->Append(record.before, record.before_length);
    size_t time_length = 0;
    const char* time_text =
        formatter_.Format(static_cast<time_t>(record.time), &time_length);
    out_->Append(time_text, time_length);
    out_->Put('\t');
    out_->Append(host_.data(), host_.size());
    out_->Put('\t');
    out_->Append(record.after, record.after_length);
    ++lines_;
  }

  // The records of the table strictly between the ids |after| and
  // |before|; false (error state set) on failure.
  bool PutRecordsBetween(sqlite3_stmt* rows, long long after,
                         long long before) {
    if (!BindInt64(rows, 1, after) || !BindInt64(rows, 2, before)) {
      return false;
    }
    int status;
    while ((status = sqlite3_step(rows)) == SQLITE_ROW) {
      DumpRecordTexts(rows, &before_, &after_);
      Put({sqlite3_column_int64(rows, 2), before_.data(), before_.size(),
           after_.data(), after_.size()});
      ++uncovered_;
    }
    sqlite3_reset(rows);
    if (status != SQLITE_DONE) {
      QUMO_RECORD_STORAGE_FAILURE();
      return false;
    }
    return true;
  }

  bool PutChunk(const void* bytes, size_t length) {
    ChunkReader reader(bytes, length);
    ChunkRecord record;
    while (reader.Next(&record)) Put(record);
    if (!reader.AtEnd()) {
      QUMO_RECORD_STORAGE_FAILURE();
      return false;
    }
    return true;
  }

  long long lines() const { return lines_; }
  long long uncovered() const { return uncovered_; }

 private:
  OutputBuffer* out_;
  const std::string host_;
  LocalTimeFormatter formatter_;
  std::string before_;
  std::string after_;
  long long lines_ = 0;
  long long uncovered_ = 0;
};

// Writes one line per record, in id order: the chunks as they are, and
// the records no chunk covers from the table, all in one read of the
// database. False (error state set) on failure.
bool WriteRecords(sqlite3* db, DumpWriter* writer) {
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
  long long after = kNoId;
  int status = SQLITE_DONE;
  while (chunks != nullptr &&
         (status = sqlite3_step(chunks.get())) == SQLITE_ROW) {
    if (!writer->PutRecordsBetween(between.get(), after,
                                   sqlite3_column_int64(chunks.get(), 0)) ||
        !writer->PutChunk(
            sqlite3_column_blob(chunks.get(), 2),
            static_cast<size_t>(sqlite3_column_bytes(chunks.get(), 2)))) {
      return false;
    }
    after = sqlite3_column_int64(chunks.get(), 1);
  }
  if (status != SQLITE_DONE) {
    QUMO_RECORD_STORAGE_FAILURE();
    return false;
  }
  return writer->PutRecordsBetween(between.get(), after, kPastEveryId);
}

// Writes log |kind| into |out|; the number of records, or -1. Once the
// dump is whole, the records it read from the table are kept in chunks
// for the next one when there are enough of them.
long long DumpLog(int kind, OutputBuffer* out) {
  Database db;
  if (const auto answer =
          AnswerUnlessOpened(OpenLogStore(kind, false, &db), 0, -1)) {
    return *answer;
  }
  DumpWriter writer(out);
  if (!WriteRecords(db.get(), &writer)) return -1;
  if (writer.uncovered() >= kRecordsWorthAChunk && out->Flush()) {
    MakeChunksOfUncoveredRecords(db.get());
  }
  return writer.lines();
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
  long long count;
  bool written;
  {
    qumo::system::OutputBuffer out(fd);
    count = qumo::system::DumpLog(kind, &out);
    written = out.Flush();
  }
  const bool closed = close(fd) == 0 && written;
  if (count < 0 || !closed) {
    if (!closed && count >= 0) QUMO_RECORD_FAILURE(QUMO_ERR_IO);
    qumo::system::RemoveOwnFile(file, &opened);
    return -1;
  }
  return count > INT_MAX ? INT_MAX : static_cast<int>(count);
}
