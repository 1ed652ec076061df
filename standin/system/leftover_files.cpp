#include "leftover_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "directories.h"

namespace qumo_system {
namespace {

constexpr char kRecordDirectory[] = ".creators";

enum class Liveness { kGone, kAlive, kUnknown };

bool IsDigits(const std::string& text) {
  if (text.empty() || text.size() > 20) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The whole of a small file, or empty; |*missing| tells whether it does
// not exist.
std::string ReadSmallFile(const std::string& path, bool* missing) {
  *missing = false;
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *missing = errno == ENOENT || errno == ESRCH;
    return "";
  }
  char buffer[1024];
  const ssize_t n = read(fd, buffer, sizeof(buffer));
  const bool vanished = n < 0 && errno == ESRCH;
  close(fd);
  if (n < 0) *missing = vanished;
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

// Field 22 of /proc/PID/stat, the start time, as text; empty when it cannot
// be read, |*gone| set when no process has that id.
std::string StartTimeOf(const std::string& pid, bool* gone) {
  const std::string stat = ReadSmallFile("/proc/" + pid + "/stat", gone);
  // The command name, field 2, is in parentheses and may hold anything.
  size_t at = stat.rfind(')');
  if (at == std::string::npos) return "";
  // Fields 3 to 22 follow, one space before each.
  for (int field = 3; field <= 22; ++field) {
    at = stat.find(' ', at + 1);
    if (at == std::string::npos) return "";
  }
  const size_t end = stat.find(' ', at + 1);
  const std::string start =
      stat.substr(at + 1, end == std::string::npos ? end : end - at - 1);
  return IsDigits(start) ? start : "";
}

std::string OwnStartTime() {
  bool gone = false;
  return StartTimeOf(std::to_string(getpid()), &gone);
}

std::string RecordPath(const std::string& file) {
  const size_t slash = file.rfind('/');
  const std::string directory =
      slash == std::string::npos ? "." : file.substr(0, slash);
  const std::string name =
      slash == std::string::npos ? file : file.substr(slash + 1);
  return directory + "/" + kRecordDirectory + "/" + name;
}

// Whether the creator that |record| ("PID START") names is gone.
Liveness CreatorOf(const std::string& record) {
  const size_t space = record.find(' ');
  if (space == std::string::npos) return Liveness::kUnknown;
  const std::string pid = record.substr(0, space);
  const std::string start = record.substr(space + 1);
  if (!IsDigits(pid) || pid[0] == '0' || !IsDigits(start)) {
    return Liveness::kUnknown;
  }
  bool gone = false;
  const std::string actual = StartTimeOf(pid, &gone);
  if (gone) return Liveness::kGone;
  if (actual.empty()) return Liveness::kUnknown;
  return actual == start ? Liveness::kAlive : Liveness::kGone;
}

bool IsRegularFile(const std::string& path, bool* missing) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) {
    *missing = errno == ENOENT;
    return false;
  }
  *missing = false;
  return S_ISREG(status.st_mode);
}

}  // namespace

bool RecordCreator(const std::string& file) {
  const std::string start = OwnStartTime();
  if (start.empty()) return false;
  const std::string record = RecordPath(file);
  // Anyone may make files here, only owners remove them, as in /tmp.
  if (!MakeDirectories(ParentDirectory(record), 01777)) return false;
  // A record of an earlier file of the same name outlived it.
  unlink(record.c_str());
  const int fd = open(record.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0644);
  if (fd < 0) return false;
  const std::string text = std::to_string(getpid()) + " " + start;
  const bool written =
      write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  if (!written) unlink(record.c_str());
  return written;
}

void ForgetCreator(const std::string& file) { unlink(RecordPath(file).c_str()); }

int RemoveFilesOfGoneCreators(const std::string& directory) {
  // Where this process cannot see itself in /proc, every creator would
  // look gone.
  if (OwnStartTime().empty()) return 0;
  const std::string records = directory + "/" + kRecordDirectory;
  DIR* entries = opendir(records.c_str());
  if (entries == nullptr) return 0;
  int removed = 0;
  while (const dirent* entry = readdir(entries)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string file = directory + "/" + name;
    const std::string record = records + "/" + name;
    bool missing = false;
    const bool regular = IsRegularFile(file, &missing);
    if (missing) {
      // The file was made before its record, so a record without its file
      // outlived it.
      unlink(record.c_str());
      continue;
    }
    bool record_missing = false;
    if (!regular ||
        CreatorOf(ReadSmallFile(record, &record_missing)) != Liveness::kGone) {
      continue;
    }
    if (unlink(file.c_str()) == 0) ++removed;
    unlink(record.c_str());
  }
  closedir(entries);
  return removed;
}

}  // namespace qumo_system
