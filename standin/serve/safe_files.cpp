#include "safe_files.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "nubc.h"
#include "qumo_appliance.h"

namespace qumo::serve {
namespace {

Reached FromOpen(qumo::system::DirectoryOpen opened) {
  switch (opened) {
    case qumo::system::DirectoryOpen::kOpened:
      return Reached::kOpened;
    case qumo::system::DirectoryOpen::kAbsent:
      return Reached::kAbsent;
    case qumo::system::DirectoryOpen::kFailed:
      break;
  }
  return NUBCErrGet() == QUMO_ERR_UNSAFE ? Reached::kRefused : Reached::kFailed;
}

bool WriteAll(int fd, const std::string& content) {
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t written =
        write(fd, content.data() + done, content.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

Reached OpenTrustedDirectory(const std::string& path,
                             HeldDirectory* directory) {
  return FromOpen(qumo::system::OpenCheckedDirectory(path, false, directory));
}

Reached OpenStateRootDirectory(const std::string& relative, bool create,
                               HeldDirectory* directory) {
  return FromOpen(
      qumo::system::OpenRootDirectory(relative, 0700, create, directory));
}

bool IsTrustedOwner(uid_t uid) { return qumo::system::IsTrustedAccount(uid); }

std::optional<struct stat> StatusIn(const HeldDirectory& directory,
                                    const std::string& name) {
  struct stat status;
  if (fstatat(directory.fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) !=
      0) {
    return std::nullopt;
  }
  return status;
}

std::optional<std::string> ReadFileIn(const HeldDirectory& directory,
                                      const std::string& name,
                                      struct stat* status) {
  const int fd = openat(directory.fd(), name.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  if (fstat(fd, status) != 0 || !S_ISREG(status->st_mode)) {
    close(fd);
    errno = EINVAL;
    return std::nullopt;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      close(fd);
      errno = error;
      return std::nullopt;
    }
    if (got == 0) break;
    content.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return content;
}

bool ReplaceFileIn(const HeldDirectory& directory, const std::string& name,
                   const std::string& content, mode_t mode, std::string* why) {
  const std::string temporary = name + ".new";
  if (unlinkat(directory.fd(), temporary.c_str(), 0) != 0 && errno != ENOENT) {
    *why =
        "cannot remove " + directory.PathOf(temporary) + ": " + strerror(errno);
    return false;
  }
  const int fd =
      openat(directory.fd(), temporary.c_str(),
             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    *why =
        "cannot make " + directory.PathOf(temporary) + ": " + strerror(errno);
    return false;
  }
  const bool written =
      fchmod(fd, mode) == 0 && WriteAll(fd, content) && fsync(fd) == 0;
  const int error = errno;
  if (close(fd) != 0 || !written) {
    *why = "cannot write " + directory.PathOf(temporary) + ": " +
           strerror(written ? errno : error);
    unlinkat(directory.fd(), temporary.c_str(), 0);
    return false;
  }
  if (renameat(directory.fd(), temporary.c_str(), directory.fd(),
               name.c_str()) != 0) {
    *why = "cannot rename " + directory.PathOf(temporary) + " to " + name +
           ": " + strerror(errno);
    unlinkat(directory.fd(), temporary.c_str(), 0);
    return false;
  }
  return true;
}

void RemoveFileIn(const HeldDirectory& directory, const std::string& name) {
  unlinkat(directory.fd(), name.c_str(), 0);
}

}  // namespace qumo::serve
