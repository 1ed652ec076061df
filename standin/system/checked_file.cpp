#include "checked_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "error_state.h"
#include "files.h"
#include "qumo_appliance.h"

namespace qumo::system {
namespace {

// Both flags act during the open itself: O_TRUNC would empty a file before its owner and type are
// checked.
bool AllowedFlags(int flags) { return (flags & (O_CREAT | O_TRUNC)) == 0; }

files::FileRules RulesFor(uid_t owner, FileUse use) {
  files::FileRules rules;
  rules.owner = owner;
  rules.single_name = use == FileUse::kWrite;
  return rules;
}

// O_RDWR counts as writing. O_RDONLY is 0, so it can't be tested as a bit; the access mode is
// masked out and compared.
FileUse UseOf(int flags) {
  return (flags & O_ACCMODE) == O_RDONLY ? FileUse::kRead : FileUse::kWrite;
}

// "/a/b" gives "/a", "/b" gives "/" and "b" gives ".".
std::string ParentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The descriptor of an open that came to |status|: errno ENOENT with the
// error state untouched for a missing file, EPERM for a refusal.
int Opened(const files::Status& status, int fd) {
  if (status.ok()) return fd;
  if (status.kind == files::Status::Kind::kAbsent) {
    errno = ENOENT;
    return -1;
  }
  QUMO_RECORD_STATUS(status);
  errno = status.kind == files::Status::Kind::kRefused ? EPERM : status.error;
  return -1;
}

}  // namespace

bool UsableFile(const struct stat& status, const std::string& path, uid_t owner,
                FileUse use) {
  const files::Status checked =
      files::CheckFile(status, path, RulesFor(owner, use));
  QUMO_RECORD_STATUS(checked);
  return checked.ok();
}

bool CheckOpenedFile(int fd, const std::string& path, uid_t owner,
                     FileUse use) {
  struct stat status;
  if (fstat(fd, &status) != 0) {
    QUMO_RECORD_FAILURE(QUMO_ERR_IO);
    return false;
  }
  return UsableFile(status, path, owner, use);
}

int OpenFileIn(const Directory& directory, const std::string& name, int flags) {
  if (!AllowedFlags(flags)) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return -1;
  }
  int fd = -1;
  const files::Status status =
      files::OpenFileIn(directory, name, flags & ~O_NONBLOCK,
                        RulesFor(directory.owner(), UseOf(flags)), &fd);
  return Opened(status, fd);
}

int OpenOwnFile(const char* path, int flags) {
  if (path == nullptr || *path == '\0' || !AllowedFlags(flags)) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return -1;
  }
  // The file's directory is the caller's choice and is not walked; the
  // file itself is never reached through a link and must be this
  // process's own.
  const std::string file = path;
  const int parent =
      open(ParentOf(file).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) {
    QUMO_RECORD_FAILURE(QUMO_ERR_IO);
    return -1;
  }
  const Directory directory(parent, ParentOf(file), geteuid());
  int fd = -1;
  const files::Status status =
      files::OpenFileIn(directory, NameOf(file), flags & ~O_NONBLOCK,
                        RulesFor(geteuid(), UseOf(flags)), &fd);
  if (status.kind == files::Status::Kind::kAbsent) {
    QUMO_RECORD_FAILURE(QUMO_ERR_IO);
    errno = ENOENT;
    return -1;
  }
  return Opened(status, fd);
}

void RemoveOwnFile(const char* path, const struct stat* expected) {
  if (path == nullptr || *path == '\0') return;
  const std::string file = path;
  const int parent =
      open(ParentOf(file).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return;
  const Directory directory(parent, ParentOf(file), geteuid());
  files::RemoveFileIn(directory, NameOf(file), geteuid(), expected);
}

}  // namespace qumo::system
