#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "checked_file.h"
#include "decimal.h"
#include "error_state.h"
#include "export.h"
#include "fault_switch.h"
#include "local_time_text.h"
#include "log_store.h"
#include "qumo_appliance.h"
#include "qumo_log.h"

namespace qumo::system {
namespace {

constexpr char kSelectRecords[] =
    "SELECT id, level, time, user, event FROM records ORDER BY id";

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

void PutNumber(OutputBuffer* out, long long value) {
  char* room = out->Reserve(qumo::common::kDecimalRoom);
  out->Commit(room, qumo::common::FormatDecimal(value, room));
}

// Writes |text| (|length| bytes, NUL-terminated) with every byte of
// |unwritable| as a space: the line format has no way to carry a line
// break anywhere, nor a tab inside a field.
void PutField(OutputBuffer* out, const char* text, size_t length,
              const char* unwritable) {
  char* room = out->Reserve(length);
  memcpy(room, text, length);
  for (size_t i = strcspn(text, unwritable); i < length;
       i += 1 + strcspn(text + i + 1, unwritable)) {
    room[i] = ' ';
  }
  out->Commit(room, length);
}

constexpr char kNotInField[] = "\t\r\n";
constexpr char kNotInEvent[] = "\r\n";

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

// An empty text, which a store of older days may hold, is written as "-":
// the reader cannot tell an empty field from a run of tabs.
void PutColumn(OutputBuffer* out, sqlite3_stmt* rows, int column,
               const char* unwritable) {
  const unsigned char* text = sqlite3_column_text(rows, column);
  const int length = sqlite3_column_bytes(rows, column);
  if (text == nullptr || length <= 0) {
    out->Put('-');
    return;
  }
  PutField(out, reinterpret_cast<const char*>(text),
           static_cast<size_t>(length), unwritable);
}

// Writes one line per record; the number of lines, or -1 (error state set).
long long WriteRecords(sqlite3* db, OutputBuffer* out) {
  // The table is read in one sequential pass; mapping it spares a copy of
  // every page.
  sqlite3_exec(db, "PRAGMA mmap_size=1073741824", nullptr, nullptr, nullptr);
  Statement rows = Prepare(db, kSelectRecords);
  if (rows == nullptr) return -1;
  const std::string host = HostName();
  LocalTimeFormatter formatter;
  long long count = 0;
  int status;
  while ((status = sqlite3_step(rows.get())) == SQLITE_ROW) {
    PutNumber(out, sqlite3_column_int64(rows.get(), 1));
    out->Put('\t');
    PutNumber(out, sqlite3_column_int64(rows.get(), 0));
    out->Put('\t');
    size_t time_length = 0;
    const char* time_text = formatter.Format(
        static_cast<time_t>(sqlite3_column_int64(rows.get(), 2)), &time_length);
    out->Append(time_text, time_length);
    out->Put('\t');
    out->Append(host.data(), host.size());
    out->Put('\t');
    PutColumn(out, rows.get(), 3, kNotInField);
    out->Put('\t');
    PutColumn(out, rows.get(), 4, kNotInEvent);
    out->Put('\n');
    ++count;
  }
  if (status != SQLITE_DONE) {
    QUMO_RECORD_STORAGE_FAILURE();
    return -1;
  }
  return count;
}

// Writes log |kind| into |out|; the number of records, or -1.
long long DumpLog(int kind, OutputBuffer* out) {
  Database db;
  if (const auto answer =
          AnswerUnlessOpened(OpenLogStore(kind, false, &db), 0, -1)) {
    return *answer;
  }
  return WriteRecords(db.get(), out);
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
