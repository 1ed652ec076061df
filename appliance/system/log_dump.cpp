#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "error_state.h"
#include "export.h"
#include "fault_switch.h"
#include "local_time_text.h"
#include "log_store.h"
#include "qumo_appliance.h"
#include "qumo_log.h"

namespace qumo_system {
namespace {

constexpr char kSelectRecords[] =
    "SELECT id, level, time, user, event FROM records ORDER BY time, id";

constexpr size_t kOutputBuffer = 1 << 20;

// A dump that fails leaves no file behind; only a regular file is removed,
// never a device or directory that a caller named by mistake.
void RemoveDumpFile(const char* file) {
  struct stat status;
  if (lstat(file, &status) == 0 && S_ISREG(status.st_mode)) unlink(file);
}

// Opens the existing regular file |file| for writing, emptied; never
// creates one and never follows a symbolic link.
FILE* OpenDumpFile(const char* file) {
  const int fd = open(file, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat status;
  FILE* out = nullptr;
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    out = fdopen(fd, "w");
  }
  if (out == nullptr) {
    close(fd);
    return nullptr;
  }
  setvbuf(out, nullptr, _IOFBF, kOutputBuffer);
  return out;
}

void PutText(FILE* out, const char* text, size_t length) {
  fwrite_unlocked(text, 1, length, out);
}

void PutNumber(FILE* out, long long value) {
  char digits[24];
  char* end = digits + sizeof(digits);
  char* start = end;
  unsigned long long magnitude =
      value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                : static_cast<unsigned long long>(value);
  do {
    *--start = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--start = '-';
  PutText(out, start, static_cast<size_t>(end - start));
}

// Writes |text| with every byte of |unwritable| as a space: the line format
// has no way to carry a line break anywhere, nor a tab inside a field.
void PutField(FILE* out, const char* text, const char* unwritable) {
  while (true) {
    const size_t run = strcspn(text, unwritable);
    PutText(out, text, run);
    if (text[run] == '\0') return;
    putc_unlocked(' ', out);
    text += run + 1;
  }
}

constexpr char kNotInField[] = "\t\r\n";
constexpr char kNotInEvent[] = "\r\n";

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') {
    return "localhost";
  }
  return name;
}

const char* ColumnText(sqlite3_stmt* rows, int column) {
  const unsigned char* text = sqlite3_column_text(rows, column);
  return text == nullptr ? "" : reinterpret_cast<const char*>(text);
}

// Writes one line per record; the number of lines, or -1 (error state set).
long long WriteRecords(sqlite3* db, FILE* out) {
  Statement rows = Prepare(db, kSelectRecords);
  if (rows == nullptr) return -1;
  const std::string host = HostName();
  LocalTimeFormatter formatter;
  long long count = 0;
  int status;
  while ((status = sqlite3_step(rows.get())) == SQLITE_ROW) {
    PutNumber(out, sqlite3_column_int64(rows.get(), 1));
    putc_unlocked('\t', out);
    PutNumber(out, sqlite3_column_int64(rows.get(), 0));
    putc_unlocked('\t', out);
    size_t time_length = 0;
    const char* time_text = formatter.Format(
        static_cast<time_t>(sqlite3_column_int64(rows.get(), 2)), &time_length);
    PutText(out, time_text, time_length);
    putc_unlocked('\t', out);
    PutField(out, host.c_str(), kNotInField);
    putc_unlocked('\t', out);
    PutField(out, ColumnText(rows.get(), 3), kNotInField);
    putc_unlocked('\t', out);
    PutField(out, ColumnText(rows.get(), 4), kNotInEvent);
    putc_unlocked('\n', out);
    ++count;
  }
  if (status != SQLITE_DONE) {
    QUMO_RECORD_STORAGE_FAILURE();
    return -1;
  }
  return count;
}

// Writes log |kind| into |out|; the number of records, or -1.
long long DumpLog(int kind, FILE* out) {
  Database db;
  switch (OpenLogStore(kind, false, &db)) {
    case OpenResult::kAbsent:
      return 0;
    case OpenResult::kFailed:
      return -1;
    case OpenResult::kOpened:
      break;
  }
  return WriteRecords(db.get(), out);
}

}  // namespace
}  // namespace qumo_system

// The records carry no translated texts, so every |lang| reads the same.
QUMO_EXPORT int QUMOLogGet1(int kind, const char* file, const char* lang) {
  if (file == nullptr) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return -1;
  }
  if (QUMO_FAULT_INJECTED()) {
    qumo_system::RemoveDumpFile(file);
    return -1;
  }
  std::string store;
  if (!qumo_system::LogStorePath(kind, &store)) {
    qumo_system::RemoveDumpFile(file);
    return -1;
  }
  FILE* out = qumo_system::OpenDumpFile(file);
  if (out == nullptr) {
    QUMO_RECORD_FAILURE(QUMO_ERR_IO);
    qumo_system::RemoveDumpFile(file);
    return -1;
  }
  const long long count = qumo_system::DumpLog(kind, out);
  const bool written = !ferror(out);
  const bool closed = fclose(out) == 0 && written;
  if (count < 0 || !closed) {
    if (!closed && count >= 0) QUMO_RECORD_FAILURE(QUMO_ERR_IO);
    qumo_system::RemoveDumpFile(file);
    return -1;
  }
  return count > INT_MAX ? INT_MAX : static_cast<int>(count);
}
