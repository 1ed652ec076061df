#include "leftover_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "error_state.h"
#include "files.h"
#include "qumo_appliance.h"

namespace qumo::system {
namespace {

constexpr char kRandomCharacters[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kRandomLength = 6;
constexpr int kNameAttempts = 100;
// Where this process cannot see its own start time: a maker no sweep takes
// for gone, so the file is never removed as a leftover.
constexpr char kUnknownMaker[] = "0.0";

enum class Liveness { kGone, kAlive, kUnknown };

bool IsDigits(const std::string& text) {
  if (text.empty() || text.size() > 20) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool IsRandomPart(const std::string& text) {
  if (text.size() != kRandomLength) return false;
  for (const char c : text) {
    const bool alphanumeric = (c >= 'A' && c <= 'Z') ||
                              (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alphanumeric) return false;
  }
  return true;
}

// Field 22 of /proc/PID/stat, the start time, as text; empty when it cannot
// be read, |*gone| set when no process has that id.
std::string StartTimeOf(const std::string& pid, bool* gone) {
  *gone = false;
  const std::string path = "/proc/" + pid + "/stat";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *gone = errno == ENOENT || errno == ESRCH;
    return "";
  }
  char buffer[1024];
  const ssize_t n = read(fd, buffer, sizeof(buffer));
  if (n < 0 && errno == ESRCH) *gone = true;
  close(fd);
  if (n <= 0) return "";
  const std::string stat(buffer, static_cast<size_t>(n));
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

// "PID.START" of this process.
std::string OwnMaker() {
  const std::string start = OwnStartTime();
  return start.empty() ? kUnknownMaker : std::to_string(getpid()) + "." + start;
}

// The maker that |name| (PREFIX.PID.START.XXXXXX) carries; false when it
// is not such a name.
bool MakerOf(const std::string& name, std::string* pid, std::string* start) {
  std::vector<std::string> parts;
  size_t begin = 0;
  for (;;) {
    const size_t dot = name.find('.', begin);
    parts.push_back(
        name.substr(begin, dot == std::string::npos ? dot : dot - begin));
    if (dot == std::string::npos) break;
    begin = dot + 1;
  }
  if (parts.size() < 4) return false;
  *pid = parts[parts.size() - 3];
  *start = parts[parts.size() - 2];
  return IsRandomPart(parts.back()) && IsDigits(*pid) && (*pid)[0] != '0' &&
         IsDigits(*start);
}

Liveness MakerLiveness(const std::string& pid, const std::string& start) {
  bool gone = false;
  const std::string actual = StartTimeOf(pid, &gone);
  if (gone) return Liveness::kGone;
  if (actual.empty()) return Liveness::kUnknown;
  return actual == start ? Liveness::kAlive : Liveness::kGone;
}

bool RandomPart(std::string* part) {
  unsigned char bytes[kRandomLength];
  if (getrandom(bytes, sizeof(bytes), 0) !=
      static_cast<ssize_t>(sizeof(bytes))) {
    return false;
  }
  part->clear();
  for (const unsigned char byte : bytes) {
    part->push_back(kRandomCharacters[byte % (sizeof(kRandomCharacters) - 1)]);
  }
  return true;
}

}  // namespace

int CreateTemporaryFile(const Directory& directory, const std::string& prefix,
                        mode_t mode, std::string* name) {
  const std::string maker = OwnMaker();
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string random;
    if (!RandomPart(&random)) break;
    const std::string candidate = prefix + "." + maker + "." + random;
    int fd = -1;
    const files::Status made =
        files::CreateFileIn(directory, candidate, O_RDWR, mode, &fd);
    if (made.kind == files::Status::Kind::kExists) continue;
    if (!made.ok()) break;
    *name = candidate;
    return fd;
  }
  QUMO_RECORD_FAILURE(QUMO_ERR_IO);
  return -1;
}

int RemoveLeftoversOfGoneMakers(const Directory& directory) {
  // Where this process cannot see itself in /proc, every maker would look
  // gone.
  if (OwnStartTime().empty()) return 0;
  const int listing =
      openat(directory.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return 0;
  DIR* entries = fdopendir(listing);
  if (entries == nullptr) {
    close(listing);
    return 0;
  }
  int removed = 0;
  while (const dirent* entry = readdir(entries)) {
    const std::string name = entry->d_name;
    std::string pid;
    std::string start;
    if (!MakerOf(name, &pid, &start) ||
        MakerLiveness(pid, start) != Liveness::kGone) {
      continue;
    }
    if (files::RemoveEntryIn(directory, name).ok()) ++removed;
  }
  closedir(entries);
  return removed;
}

}  // namespace qumo::system
