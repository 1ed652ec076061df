#include "checked_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "error_state.h"
#include "qumo_appliance.h"

namespace qumo::system {
namespace {

// The flags every open here adds: no link followed, no wait on a FIFO.
constexpr int kCheckedOpen = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

bool AllowedFlags(int flags) { return (flags & (O_CREAT | O_TRUNC)) == 0; }

FileUse UseOf(int flags) {
  return (flags & O_ACCMODE) == O_RDONLY ? FileUse::kRead : FileUse::kWrite;
}

// What an open of |path| that failed with errno |error| records: nothing
// for a missing file, a refusal for a link in the file's place.
void RecordOpenFailure(const std::string& path, int error) {
  if (error == ELOOP) {
    QUMO_RECORD_REFUSAL(path, "it is a symbolic link");
  } else if (error == ENXIO) {
    // What opening a FIFO without a reader to write gives.
    QUMO_RECORD_REFUSAL(path, "it is not a regular file");
  } else if (error != ENOENT) {
    QUMO_RECORD_FAILURE(QUMO_ERR_IO);
  }
  errno = error;
}

// The checked descriptor, in blocking mode again; -1 (closed, error state
// set) when the check fails.
int Checked(int fd, const std::string& path, uid_t owner, FileUse use) {
  if (!CheckOpenedFile(fd, path, owner, use)) {
    close(fd);
    errno = EPERM;
    return -1;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    QUMO_RECORD_FAILURE(QUMO_ERR_IO);
    return -1;
  }
  return fd;
}

std::string ParentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool UsableFile(const struct stat& status, const std::string& path, uid_t owner,
                FileUse use) {
  if (S_ISLNK(status.st_mode)) {
    QUMO_RECORD_REFUSAL(path, "it is a symbolic link");
  } else if (!S_ISREG(status.st_mode)) {
    QUMO_RECORD_REFUSAL(path, "it is not a regular file");
  } else if (status.st_uid != owner) {
    QUMO_RECORD_REFUSAL(path, "it belongs to uid " +
                                  std::to_string(status.st_uid) +
                                  ", not to uid " + std::to_string(owner));
  } else if (use == FileUse::kWrite && status.st_nlink != 1) {
    QUMO_RECORD_REFUSAL(path, "it has " + std::to_string(status.st_nlink) +
                                  " names, so it is also a file elsewhere");
  } else {
    return true;
  }
  return false;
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
  const std::string path = directory.PathOf(name);
  if (!AllowedFlags(flags)) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return -1;
  }
  const int fd = openat(directory.fd(), name.c_str(), flags | kCheckedOpen);
  if (fd < 0) {
    RecordOpenFailure(path, errno);
    return -1;
  }
  return Checked(fd, path, directory.owner(), UseOf(flags));
}

int OpenOwnFile(const char* path, int flags) {
  if (path == nullptr || !AllowedFlags(flags)) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return -1;
  }
  const int fd = open(path, flags | kCheckedOpen);
  if (fd < 0) {
    const int error = errno;
    RecordOpenFailure(path, error);
    if (error == ENOENT) QUMO_RECORD_FAILURE(QUMO_ERR_IO);
    errno = error;
    return -1;
  }
  return Checked(fd, path, geteuid(), UseOf(flags));
}

void RemoveOwnFile(const char* path, const struct stat* expected) {
  if (path == nullptr || *path == '\0') return;
  const std::string file = path;
  const size_t slash = file.find_last_of('/');
  const std::string name =
      slash == std::string::npos ? file : file.substr(slash + 1);
  const int directory =
      open(ParentOf(file).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return;
  struct stat status;
  if (fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(status.st_mode) && status.st_uid == geteuid() &&
      (expected == nullptr || (status.st_dev == expected->st_dev &&
                               status.st_ino == expected->st_ino))) {
    unlinkat(directory, name.c_str(), 0);
  }
  close(directory);
}

}  // namespace qumo::system
