/*
 * Opens, makes, checks, removes and renames entries by name relative to the descriptor of a held
 * Directory; path texts serve messages and Directory::path. Names are first checked to be single,
 * and opens of a name then go through OpenBeneath, which follows no link. An existing entry that
 * was opened is judged by fstat on its own descriptor before the caller gets it. OpenDirectoryIn
 * repeats this level by level, each checked level being the parent of the next. Failures come back
 * as a Status, built while errno still holds the cause.
 */
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "files.h"
#include "internal.h"

namespace qumo::files {
namespace internal {

Status Ok() { return Status{}; }

Status Refused(const std::string& path, const std::string& why) {
  Status status;
  status.kind = Status::Kind::kRefused;
  status.path = path;
  status.why = why;
  return status;
}

Status FailedWith(const std::string& what, const std::string& path, int error) {
  Status status;
  status.kind = Status::Kind::kFailed;
  status.path = path;
  status.why = what;
  status.error = error;
  return status;
}

// Reads errno, so it must be called before any cleanup, such as close, that could overwrite it;
// FailedWith serves callers that saved the error earlier.
Status Failed(const std::string& what, const std::string& path) {
  return FailedWith(what, path, errno);
}

Status Absent(const std::string& path) {
  Status status;
  status.kind = Status::Kind::kAbsent;
  status.path = path;
  status.error = ENOENT;
  return status;
}

Status BadName(const std::string& path) {
  Status status;
  status.kind = Status::Kind::kBadArgument;
  status.path = path;
  status.error = EINVAL;
  return status;
}

// Group write counts as well as world write: 0775 & 022 is 020, so such a directory is writable by
// others. The sticky bit makes no difference here.
bool WritableByOthers(const struct stat& status) {
  return (status.st_mode & 022) != 0;
}

// The mask drops the file type: 0100664 becomes "0664", and a sticky directory's 041777 becomes
// "1777".
std::string ModeText(mode_t mode) {
  char text[8];
  snprintf(text, sizeof(text), "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string Join(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

bool IsSingleName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string::npos;
}

// With openat, O_NOFOLLOW guards only the last component of a path, so anything but a single name
// is turned down, with EXDEV, the error openat2 gives for a path that leaves its directory.
int OpenBeneathWithoutOpenat2(int directory, const std::string& name, int flags,
                              mode_t mode) {
  if (!IsSingleName(name)) {
    errno = EXDEV;
    return -1;
  }
  return openat(directory, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

int OpenBeneath(int directory, const std::string& name, int flags,
                mode_t mode) {
  open_how how = {};
  how.flags = static_cast<unsigned long long>(flags | O_NOFOLLOW | O_CLOEXEC);
  // openat2 answers EINVAL for a nonzero mode when nothing is to be created. O_TMPFILE contains
  // the O_DIRECTORY bit, so opening a directory also passes |mode| on, and callers must give 0
  // there.
  how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd =
      syscall(SYS_openat2, directory, name.c_str(), &how, sizeof(how));
  // ENOSYS from a kernel without openat2, EPERM from a seccomp filter that
  // does not know it; openat gives the same answer for a single name.
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) {
    return static_cast<int>(fd);
  }
  // An EPERM about the file itself, such as O_NOATIME on another account's file, also comes here;
  // openat then reports it again.
  return OpenBeneathWithoutOpenat2(directory, name, flags, mode);
}

}  // namespace internal

using internal::BadName;
using internal::Failed;
using internal::IsSingleName;
using internal::ModeText;
using internal::OpenBeneath;
using internal::Refused;
using internal::WritableByOthers;

namespace {

// The flags OpenFileIn passes on; anything that makes or truncates is
// CreateFileIn's.
constexpr int kOpenFlagsAllowed = O_ACCMODE | O_APPEND | O_NOCTTY | O_NOATIME |
                                  O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
constexpr int kLevelMode = 0755;

// O_RDONLY is 0 and cannot be tested as a bit, so the whole access mode is compared; O_WRONLY and
// O_RDWR both count as writing.
bool IsWrite(int flags) { return (flags & O_ACCMODE) != O_RDONLY; }

std::string NotOwnedText(uid_t owner, uid_t expected, const char* why) {
  return "it belongs to uid " + std::to_string(owner) + ", not to uid " +
         std::to_string(expected) + why;
}

// Why the entry |name| of |parent| that stands where a directory of it is
// to be cannot be used: refused when another account could have put it
// there, a failure when it is merely no directory.
Status NotADirectory(const Directory& parent, const std::string& name,
                     int error) {
  // |error| is a parameter because the fstatat below may overwrite errno. A link is looked at
  // itself, not its target, and is refused whoever owns it; a plain file of the parent's owner
  // gives the failure of the open instead.
  struct stat status;
  const std::string path = parent.PathOf(name);
  if (fstatat(parent.fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return Failed("look at", path);
  }
  if (S_ISLNK(status.st_mode)) {
    return Refused(path, "it is a symbolic link, not a directory");
  }
  if (status.st_uid != parent.owner()) {
    return Refused(path, NotOwnedText(status.st_uid, parent.owner(), ""));
  }
  return internal::FailedWith("open", path, error);
}

// Opens, and with |create| first makes, the directory |name| of |parent|.
Status OpenLevel(const Directory& parent, const std::string& name, mode_t mode,
                 bool create, Directory* level) {
  const std::string path = parent.PathOf(name);
  bool made = false;
  if (create) {
    // Making comes first and EEXIST is no error, so there is no gap between a look and a creation.
    // |made| is true only when this very call made the directory.
    if (mkdirat(parent.fd(), name.c_str(), mode) == 0) {
      made = true;
    } else if (errno != EEXIST) {
      return Failed("make", path);
    }
  }
  int fd = OpenBeneath(parent.fd(), name, O_RDONLY | O_DIRECTORY, 0);
  // A directory that this process may pass through but not read can still be held with O_PATH,
  // which is enough for fstat and for opening entries below it.
  if (fd < 0 && errno == EACCES) {
    fd = OpenBeneath(parent.fd(), name, O_PATH | O_DIRECTORY, 0);
  }
  if (fd < 0) {
    // With |create| the entry existed a moment ago, so a missing one is then reported as a failed
    // open, not as kAbsent.
    if (errno == ENOENT && !create) return internal::Absent(path);
    if (errno == ENOTDIR || errno == ELOOP) {
      return NotADirectory(parent, name, errno);
    }
    return Failed("open", path);
  }
  // Owns |fd| from here on, so each early return below closes it.
  Directory opened(fd, path, parent.owner());
  struct stat status;
  if (fstat(fd, &status) != 0) return Failed("look at", path);
  if (status.st_uid != parent.owner()) {
    return Refused(path, NotOwnedText(status.st_uid, parent.owner(),
                                      ", whose state root it is in"));
  }
  // The mode asked for whatever the umask, since other accounts'
  // processes rely on it (or must be kept out by it).
  if (made && fchmod(fd, mode) != 0) return Failed("set the mode of", path);
  // |status| was read before the fchmod, so it does not show the final mode of a directory just
  // made; only one that was found is judged by it.
  if (!made && WritableByOthers(status)) {
    return Refused(path, "other accounts can write it (mode " +
                             ModeText(status.st_mode) + ")");
  }
  *level = std::move(opened);
  return internal::Ok();
}

// The checked descriptor, in blocking mode again; closed when the check
// fails.
Status KeepChecked(int fd, const std::string& path, const FileRules& rules,
                   int* kept) {
  // Takes over |fd|: each failure closes it, after the Status has saved errno, and |*kept| is set
  // only on success.
  struct stat status;
  if (fstat(fd, &status) != 0) {
    const Status failed = Failed("look at", path);
    close(fd);
    return failed;
  }
  const Status checked = CheckFile(status, path, rules);
  if (!checked.ok()) {
    close(fd);
    return checked;
  }
  // The openers add O_NONBLOCK only to get past a FIFO. It is cleared even when the caller's own
  // flags held it.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const Status failed = Failed("set blocking mode on", path);
    close(fd);
    return failed;
  }
  *kept = fd;
  return internal::Ok();
}

}  // namespace

Status OpenDirectoryIn(const Directory& parent, const std::string& relative,
                       mode_t mode, bool create, Directory* directory) {
  // Empty pieces are dropped, so "var//log/" gives "var" and "log", and both "" and "/" give no
  // level at all.
  std::vector<std::string> levels;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    if (end > start) levels.push_back(relative.substr(start, end - start));
    start = end + 1;
  }
  if (levels.empty()) {
    // The duplicate has its own lifetime but shares the parent's open description, and with it the
    // position when the directory is read.
    const int fd = fcntl(parent.fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return Failed("open", parent.path());
    *directory = Directory(fd, parent.path(), parent.owner());
    return internal::Ok();
  }
  // |above| is the parent at first and |current| afterwards. The next level must be opened before
  // it is moved into |current|, since that move closes the descriptor it was opened through.
  Directory current;
  const Directory* above = &parent;
  for (size_t i = 0; i < levels.size(); ++i) {
    if (!IsSingleName(levels[i])) return BadName(above->PathOf(levels[i]));
    Directory next;
    const bool last = i + 1 == levels.size();
    // For "var/log/qumolog" with mode 0700, "var" and "log" are made 0755 and only "qumolog" gets
    // 0700.
    const Status opened =
        OpenLevel(*above, levels[i], last ? mode : kLevelMode, create, &next);
    if (!opened.ok()) return opened;
    current = std::move(next);
    above = &current;
  }
  *directory = std::move(current);
  return internal::Ok();
}

FileRules RulesFor(const Directory& directory, int flags) {
  FileRules rules;
  rules.owner = directory.owner();
  // A file that is only read may have further names, since nothing is changed under them.
  rules.single_name = IsWrite(flags);
  return rules;
}

Status CheckFile(const struct stat& status, const std::string& path,
                 const FileRules& rules) {
  // Matters for RemoveFileIn, whose status comes from a look at the name; the descriptors
  // KeepChecked passes on were opened without following links.
  if (S_ISLNK(status.st_mode)) return Refused(path, "it is a symbolic link");
  if (!S_ISREG(status.st_mode)) {
    return Refused(path, "it is not a regular file");
  }
  if (status.st_uid != rules.owner) {
    return Refused(path, NotOwnedText(status.st_uid, rules.owner, ""));
  }
  if (rules.single_name && status.st_nlink != 1) {
    return Refused(path, "it has " + std::to_string(status.st_nlink) +
                             " names, so it is also a file elsewhere");
  }
  // Read is named before write, and write before the rest. With 077 forbidden, mode 0640 leaves
  // 040 (read), 0620 leaves 020 (write) and 0711 leaves 011 (use).
  const mode_t forbidden = status.st_mode & rules.forbidden_mode;
  if ((forbidden & 044) != 0) {
    return Refused(path, "other accounts can read it (mode " +
                             ModeText(status.st_mode) + ")");
  }
  if ((forbidden & 022) != 0) {
    return Refused(path, "other accounts can write it (mode " +
                             ModeText(status.st_mode) + ")");
  }
  if (forbidden != 0) {
    return Refused(path, "other accounts can use it (mode " +
                             ModeText(status.st_mode) + ")");
  }
  return internal::Ok();
}

Status OpenFileIn(const Directory& directory, const std::string& name,
                  int flags, const FileRules& rules, int* fd) {
  const std::string path = directory.PathOf(name);
  if (!IsSingleName(name) || (flags & ~kOpenFlagsAllowed) != 0) {
    return BadName(path);
  }
  // Without O_NONBLOCK, opening a FIFO would wait for its other end. With it, a read open succeeds
  // at once and CheckFile refuses the FIFO, while a write open without a reader gives ENXIO.
  const int opened = OpenBeneath(directory.fd(), name, flags | O_NONBLOCK, 0);
  if (opened < 0) {
    if (errno == ENOENT) return internal::Absent(path);
    if (errno == ELOOP) return Refused(path, "it is a symbolic link");
    // What opening a FIFO without a reader to write gives.
    if (errno == ENXIO) return Refused(path, "it is not a regular file");
    return Failed("open", path);
  }
  return KeepChecked(opened, path, rules, fd);
}

Status CreateFileIn(const Directory& directory, const std::string& name,
                    int flags, mode_t mode, int* fd) {
  const std::string path = directory.PathOf(name);
  if (!IsSingleName(name) || (flags & ~kOpenFlagsAllowed) != 0) {
    return BadName(path);
  }
  // O_EXCL makes any existing entry, even a dangling link, give EEXIST. What is opened is
  // therefore new, and needs no CheckFile.
  const int made =
      OpenBeneath(directory.fd(), name, flags | O_CREAT | O_EXCL, mode);
  if (made < 0) {
    if (errno == EEXIST) {
      Status taken;
      taken.kind = Status::Kind::kExists;
      taken.path = path;
      taken.error = EEXIST;
      return taken;
    }
    return Failed("make", path);
  }
  // Exactly |mode|, whatever the umask.
  if (fchmod(made, mode) != 0) {
    // The error is saved before close and unlinkat can change errno; the new file is then removed,
    // so a failed call does not leave the name taken.
    const Status failed = Failed("set the mode of", path);
    close(made);
    unlinkat(directory.fd(), name.c_str(), 0);
    return failed;
  }
  *fd = made;
  return internal::Ok();
}

Status CreateUnnamedFileIn(const Directory& directory, int flags, mode_t mode,
                           int* fd) {
  // O_TMPFILE needs write access, so a read-only request is turned down before the system call.
  if ((flags & ~kOpenFlagsAllowed) != 0 || (flags & O_ACCMODE) == O_RDONLY) {
    return BadName(directory.path());
  }
  // Calls openat directly, because "." is no single name and OpenBeneath's fallback would reject
  // it.
  const int made =
      openat(directory.fd(), ".", flags | O_TMPFILE | O_CLOEXEC, mode);
  if (made < 0) return Failed("make an unnamed file in", directory.path());
  // On failure closing is enough to undo the creation, as there is no name to remove.
  if (fchmod(made, mode) != 0) {
    const Status failed =
        Failed("set the mode of an unnamed file in", directory.path());
    close(made);
    return failed;
  }
  *fd = made;
  return internal::Ok();
}

Status OpenOrCreateFileIn(const Directory& directory, const std::string& name,
                          int flags, mode_t mode, const FileRules& rules,
                          int* fd, bool* made) {
  *made = false;
  // Creating first lets the kernel decide whether the name was free. |mode| applies only to a new
  // file and |rules| only to one that was found; if that one goes before it is opened, the answer
  // is kAbsent.
  const Status created = CreateFileIn(directory, name, flags, mode, fd);
  if (created.ok()) {
    *made = true;
    return created;
  }
  if (created.kind != Status::Kind::kExists) return created;
  return OpenFileIn(directory, name, flags, rules, fd);
}

Status RemoveFileIn(const Directory& directory, const std::string& name,
                    uid_t owner, const struct stat* expected) {
  const std::string path = directory.PathOf(name);
  if (!IsSingleName(name)) return BadName(path);
  struct stat status;
  if (fstatat(directory.fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) !=
      0) {
    if (errno == ENOENT) return internal::Absent(path);
    return Failed("look at", path);
  }
  // Only the owner is set, so a file with several names or any mode bits can be removed.
  FileRules rules;
  rules.owner = owner;
  const Status checked = CheckFile(status, path, rules);
  if (!checked.ok()) return checked;
  // An inode number is unique only within its device, so both must match.
  if (expected != nullptr && (status.st_dev != expected->st_dev ||
                              status.st_ino != expected->st_ino)) {
    return Refused(path, "it is another file than the one made");
  }
  if (unlinkat(directory.fd(), name.c_str(), 0) != 0) {
    // The entry can go between the look and the removal; that counts as missing too.
    if (errno == ENOENT) return internal::Absent(path);
    return Failed("remove", path);
  }
  return internal::Ok();
}

Status RemoveEntryIn(const Directory& directory, const std::string& name) {
  const std::string path = directory.PathOf(name);
  if (!IsSingleName(name)) return BadName(path);
  // Without AT_REMOVEDIR a directory is never removed (EISDIR).
  if (unlinkat(directory.fd(), name.c_str(), 0) == 0) return internal::Ok();
  if (errno == ENOENT) return internal::Absent(path);
  if (errno == EISDIR) return Refused(path, "it is a directory");
  return Failed("remove", path);
}

Status RenameIn(const Directory& directory, const std::string& from,
                const std::string& to) {
  if (!IsSingleName(from)) return BadName(directory.PathOf(from));
  if (!IsSingleName(to)) return BadName(directory.PathOf(to));
  // A missing |from| gives kFailed with ENOENT, not kAbsent. Text() then reads "cannot rename D/a
  // to D/b: ...", as the first path is part of |why|.
  if (renameat(directory.fd(), from.c_str(), directory.fd(), to.c_str()) != 0) {
    return Failed("rename " + directory.PathOf(from) + " to",
                  directory.PathOf(to));
  }
  return internal::Ok();
}

}  // namespace qumo::files
