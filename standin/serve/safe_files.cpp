/*
 * Wraps the files library for callers that want plain answers: its Status becomes a Reached, a
 * bool or an empty optional, with errno or |why| carrying the reason in some cases. Directories
 * are opened first, and the HeldDirectory obtained is what the file functions work in, by entry
 * name rather than by full path. Reading accepts only files of a trusted owner, while replacing
 * and removing work as the effective user.
 */
#include "safe_files.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

namespace qumo::serve {
namespace {

using qumo::files::Status;

Reached Answer(const Status& status) {
  switch (status.kind) {
    case Status::Kind::kOk:
      return Reached::kOpened;
    case Status::Kind::kAbsent:
      return Reached::kAbsent;
    case Status::Kind::kRefused:
      // The text goes through "%s" because it can contain a path, whose percent signs would
      // otherwise be read as format directives.
      syslog(LOG_AUTH | LOG_ERR, "%s", status.Text().c_str());
      return Reached::kRefused;
    case Status::Kind::kExists:
    case Status::Kind::kFailed:
    case Status::Kind::kBadArgument:
      break;
  }
  // Callers read errno after kFailed, so a status without an error number is given EINVAL rather
  // than leaving an old value or 0.
  errno = status.error != 0 ? status.error : EINVAL;
  return Reached::kFailed;
}

bool WriteAll(int fd, const std::string& content) {
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t written =
        write(fd, content.data() + done, content.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    // write may take only part of the data, so the next round goes on from |done|: after 4096 of
    // 10000 bytes, 5904 are left.
    done += static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

Reached OpenTrustedDirectory(const std::string& path,
                             HeldDirectory* directory) {
  return Answer(qumo::files::OpenTrustedDirectory(
      path, qumo::files::ProcessTrust(), false, directory));
}

Reached OpenStateRootDirectory(const std::string& root,
                               const std::string& relative, bool create,
                               HeldDirectory* directory) {
  return Answer(qumo::files::OpenDirectoryBelow(
      root, qumo::files::ProcessTrust(), relative, 0700, create, directory));
}

bool IsTrustedOwner(uid_t uid) {
  return qumo::files::ProcessTrust().Trusts(uid);
}

std::optional<struct stat> StatusIn(const HeldDirectory& directory,
                                    const std::string& name) {
  struct stat status;
  if (fstatat(directory.fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) !=
      0) {
    return std::nullopt;
  }
  return status;
}

bool HasNoModeBits(const struct stat& status, const std::string& path,
                   mode_t forbidden) {
  qumo::files::FileRules rules;
  // The owner asked for is the file's own, so ownership cannot decide the answer here; callers
  // check that with IsTrustedOwner.
  rules.owner = status.st_uid;
  rules.forbidden_mode = forbidden;
  return qumo::files::CheckFile(status, path, rules).ok();
}

std::optional<std::string> ReadFileIn(const HeldDirectory& directory,
                                      const std::string& name,
                                      struct stat* status) {
  const std::optional<struct stat> entry = StatusIn(directory, name);
  if (!entry || !IsTrustedOwner(entry->st_uid)) return std::nullopt;
  qumo::files::FileRules rules;
  // The owner seen by name becomes the rule for the open, which ties the opened file to the
  // account just checked.
  rules.owner = entry->st_uid;
  int fd = -1;
  if (!qumo::files::OpenFileIn(directory, name, O_RDONLY | O_CLOEXEC, rules,
                               &fd)
           .ok()) {
    return std::nullopt;
  }
  std::string content;
  // Taken from the open descriptor, not the name, so |status| describes the very file whose bytes
  // are read below.
  if (fstat(fd, status) != 0) {
    close(fd);
    return std::nullopt;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    content.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  // An empty file gives an empty string, which differs from the nothing returned on failure.
  return content;
}

bool ReplaceFileIn(const HeldDirectory& directory, const std::string& name,
                   const std::string& content, mode_t mode, std::string* why) {
  const std::string temporary = name + ".new";
  const Status removed =
      qumo::files::RemoveFileIn(directory, temporary, geteuid(), nullptr);
  // Having no leftover is the usual case; any other failure stops here, since the exclusive
  // creation below needs the name free.
  if (!removed.ok() && removed.kind != Status::Kind::kAbsent) {
    *why = removed.Text();
    return false;
  }
  int fd = -1;
  const Status made = qumo::files::CreateFileIn(
      directory, temporary, O_WRONLY | O_CLOEXEC, mode, &fd);
  if (!made.ok()) {
    *why = made.Text();
    return false;
  }
  // The sync comes before the rename, so that a crash cannot leave |name| pointing at content that
  // never reached the disk.
  const bool written = WriteAll(fd, content) && fsync(fd) == 0;
  // Kept now because close may overwrite errno. The close is tested first below so that it runs
  // even after a failed write, and the message then uses the saved error.
  const int error = errno;
  if (close(fd) != 0 || !written) {
    *why = "cannot write " + directory.PathOf(temporary) + ": " +
           strerror(written ? errno : error);
    qumo::files::RemoveFileIn(directory, temporary, geteuid(), nullptr);
    return false;
  }
  const Status renamed = qumo::files::RenameIn(directory, temporary, name);
  if (!renamed.ok()) {
    *why = renamed.Text();
    qumo::files::RemoveFileIn(directory, temporary, geteuid(), nullptr);
    return false;
  }
  return true;
}

void RemoveFileIn(const HeldDirectory& directory, const std::string& name) {
  // The result is dropped: a file that is absent or cannot be removed goes unreported.
  qumo::files::RemoveFileIn(directory, name, geteuid(), nullptr);
}

}  // namespace qumo::serve
