// The log store on the fake's records.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "qumo_log.h"
#include "tests/fake_platform/fake_calls.h"

using qumo::test::ArgText;
using qumo::test::FakeLogRecord;
using qumo::test::FakePlatform;
using qumo::test::LiveFake;

namespace {

// |text| with every byte of |unwritable| as a space.
std::string Field(const std::string& text, const char* unwritable) {
  std::string field = text;
  for (char& byte : field) {
    // strchr also finds the terminator of unwritable, so a zero byte has to be left out by hand.
    // Replacing byte for byte keeps the length.
    if (strchr(unwritable, byte) != nullptr && byte != '\0') byte = ' ';
  }
  return field;
}

std::string DumpLine(const FakeLogRecord& record) {
  const char* const kNoBreakNoTab = "\t\r\n";
  // Five tabs part the six fields. The event comes last and keeps its own tabs, so a reader must
  // take everything after the fifth tab as the event.
  return Field(record.level, kNoBreakNoTab) + '\t' +
         Field(record.field2, kNoBreakNoTab) + '\t' +
         Field(record.time, kNoBreakNoTab) + '\t' +
         Field(record.field4, kNoBreakNoTab) + '\t' +
         Field(record.user, kNoBreakNoTab) + '\t' +
         Field(record.event, "\r\n") + '\n';
}

// Removes |file| when it is a regular file of the caller's, as a failed
// dump leaves nothing half-written.
void RemoveCallersFile(const char* file) {
  struct stat status;
  // lstat does not follow a link, so a link counts as not regular and is left in place.
  if (lstat(file, &status) == 0 && S_ISREG(status.st_mode) &&
      status.st_uid == geteuid()) {
    unlink(file);
  }
}

// Opens the caller's dump file: never through a link or a FIFO, only a
// regular file of the caller's with one name, checked after opening.
int OpenOwnFile(const char* file) {
  // Without O_CREAT the file must already exist. O_NONBLOCK makes a FIFO with no reader fail
  // instead of hanging. O_TRUNC is left out because the checks below must pass before any content
  // is lost.
  const int fd = open(file, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat status;
  // fstat looks at the opened file itself, so swapping the path afterwards changes nothing. A
  // second hard link would mean overwriting a file known under another name too.
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_uid != geteuid() || status.st_nlink != 1) {
    close(fd);
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as failure, as retrying it could loop forever.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

extern "C" {

int QUMOLogFilePathGet(int kind, char* path, size_t size) {
  FakePlatform& fake = LiveFake(__func__);
  // Only whether path is null is recorded, since the buffer holds no input.
  const FakePlatform::Answer answer = fake.Enter(
      __func__, {std::to_string(kind), path == nullptr ? "(null)" : "path",
                 std::to_string(size)});
  if (answer.injected) return answer.result;
  const std::string file = fake.LogFilePath();
  if (kind != QUMO_LOG_KIND_DR || path == nullptr) {
    FAKE_FAILURE(fake, qumo::test::kFakeBadArgument);
    return -1;
  }
  if (file.size() + 1 > size) {
    FAKE_FAILURE(fake, qumo::test::kFakeNoRoom);
    return -1;
  }
  memcpy(path, file.c_str(), file.size() + 1);
  return 0;
}

const char* QUMOLogConvertTime1(time_t when) {
  FakePlatform& fake = LiveFake(__func__);
  fake.Enter(__func__, {std::to_string(static_cast<long long>(when))});
  // localtime_r need not read TZ again by itself, so a test that changes TZ depends on this call.
  tzset();
  struct tm local = {};
  localtime_r(&when, &local);
  char* text = fake.time_text();
  strftime(text, 64, "%Y/%m/%d %H:%M:%S", &local);
  return text;
}

int QUMOLogGet1(int kind, const char* file, const char* lang) {
  FakePlatform& fake = LiveFake(__func__);
  const FakePlatform::Answer answer = fake.Enter(
      __func__, {std::to_string(kind), ArgText(file), ArgText(lang)});
  // Tested even before an injected answer, because that answer may have to remove the file.
  if (file == nullptr) {
    FAKE_FAILURE(fake, qumo::test::kFakeBadArgument);
    return -1;
  }
  if (answer.injected) {
    // An injected -1 behaves like a real failed dump and takes the file away; other injected
    // results leave it alone.
    if (answer.result == -1) RemoveCallersFile(file);
    return answer.result;
  }
  if (kind != QUMO_LOG_KIND_DR) {
    FAKE_FAILURE(fake, qumo::test::kFakeBadArgument);
    RemoveCallersFile(file);
    return -1;
  }
  const int fd = OpenOwnFile(file);
  // A refused file is not removed, unlike after the other failures.
  if (fd < 0) {
    FAKE_FAILURE(fake, qumo::test::kFakeRefusedFile);
    return -1;
  }
  std::string text;
  for (const FakeLogRecord& record : fake.log_records()) {
    text += DumpLine(record);
  }
  // The text is complete before the old content is cut. Without the cut, a shorter dump would
  // leave the tail of a longer one behind.
  const bool written = ftruncate(fd, 0) == 0 && WriteAll(fd, text);
  close(fd);
  if (!written) {
    FAKE_FAILURE(fake, qumo::test::kFakeSystemCall);
    RemoveCallersFile(file);
    return -1;
  }
  // The result is the number of records, so an empty log gives 0 and an empty file.
  return static_cast<int>(fake.log_records().size());
}

int QUMOLogClean(int kind) {
  FakePlatform& fake = LiveFake(__func__);
  const FakePlatform::Answer answer =
      fake.Enter(__func__, {std::to_string(kind)});
  if (answer.injected) return answer.result;
  if (kind != QUMO_LOG_KIND_DR) {
    FAKE_FAILURE(fake, qumo::test::kFakeBadArgument);
    return -1;
  }
  // The stamp follows the fake's clock, so a test that fixes the time can predict it. Clearing
  // replaces all records with this one, so the log is not empty afterwards.
  const time_t now = fake.Now();
  struct tm local = {};
  localtime_r(&now, &local);
  char stamp[64] = {};
  strftime(stamp, sizeof(stamp), "%Y/%m/%d %H:%M:%S", &local);
  fake.SetLogRecords({FakeLogRecord{"2", stamp, fake.clearing_account(),
                                    FakePlatform::kClearedEvent}});
  return 0;
}

}  // extern "C"
