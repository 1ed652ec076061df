// Every file and directory a root process of the appliance touches, reached
// so that no other account can redirect what it does.
//
// The way to a directory (the state root, or the directory of a login file)
// is walked from "/", each directory opened without following a link and
// checked once open: it belongs to a trusted account (Trust) and no other
// account can write it, except a sticky directory such as /tmp on the way,
// whose entries only their owners can rename; what stands below such a
// directory must itself be a trusted account's. A symbolic link on the way
// is followed only where no other account could have made or changed it.
//
// Inside a held directory every directory belongs to the held directory's
// account, no other account can write it and none is reached through a
// link; files are opened by one name, never through a link, never waiting
// on a FIFO, and checked once open. Nothing here records an error state or
// writes a log line: each call answers a Status, and the caller says what
// it means in its own terms (Status::Text gives the usual sentence).
#ifndef QUMO_STANDIN_FILES_FILES_H_
#define QUMO_STANDIN_FILES_FILES_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace qumo::files {

// What a call came to.
struct Status {
  enum class Kind {
    kOk,
    kAbsent,       // the entry (or a directory on the way) is missing
    kExists,       // an exclusive creation found the name taken
    kRefused,      // another account could have made or changed it
    kFailed,       // a system call failed: |error| holds its errno
    kBadArgument,  // a name with '/', "." or "..", or flags not allowed
  };
  Kind kind = Kind::kOk;
  // What was refused, missing or failed.
  std::string path;
  // kRefused: why ("it is a symbolic link"); kFailed: what was being done
  // ("make", "open"); empty otherwise.
  std::string why;
  int error = 0;

  bool ok() const { return kind == Kind::kOk; }
  // "refused PATH: WHY", "cannot WHAT PATH: STRERROR", "PATH does not
  // exist", "PATH exists already", "bad name PATH", or "" when ok.
  std::string Text() const;
};

// The accounts whose directories may stand on the way and own what is
// used: root always, and one other account when |has_other|.
struct Trust {
  bool has_other = false;
  uid_t other = 0;

  bool Trusts(uid_t uid) const {
    return uid == 0 || (has_other && uid == other);
  }
  // "root" or "root or uid N", for messages.
  std::string Text() const;
};

// This process's trust: root, and its real user unless it keeps root in
// its saved ids (the host, which lowers its real ids to the web API's
// account, trusts root alone).
Trust ProcessTrust();

// Root and |account| (for instance the account a server serves as).
Trust RootAnd(uid_t account);

// An open, checked directory; closed when it goes. No other account can
// change it or any directory above it, so a path inside it may be given to
// another program as well.
class Directory {
 public:
  Directory() = default;
  Directory(int fd, std::string path, uid_t owner)
      : fd_(fd), path_(std::move(path)), owner_(owner) {}
  Directory(Directory&& other) noexcept;
  Directory& operator=(Directory&& other) noexcept;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  ~Directory();

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  // The account that owns the directory, and everything used below it.
  uid_t owner() const { return owner_; }
  // |name| inside this directory, as a path.
  std::string PathOf(const std::string& name) const;
  // Gives up the descriptor to the caller.
  int Release();

 private:
  int fd_ = -1;
  std::string path_;
  uid_t owner_ = 0;
};

// Walks from "/" to the directory |path| (absolute, or relative to the
// working directory) as described above, under |trust|, and opens it for
// reading (as O_PATH where it may only be passed through). The directory
// itself must be a trusted account's and writable by no other account,
// sticky or not; its owner becomes the Directory's owner. With |create|,
// missing directories on the way and the directory itself are made (0755),
// then checked like anything found. kAbsent when something is missing and
// not to be made; kRefused, kFailed.
Status OpenTrustedDirectory(const std::string& path, const Trust& trust,
                            bool create, Directory* directory);

// Opens the directory |relative| ("tmp", "var/log/qumolog"; "" is |parent|
// itself, opened again) below |parent|, one level at a time: each level is
// a directory of |parent|.owner(), not a link, that no other account can
// write. With |create| missing levels are made, the last with exactly
// |mode| and those above it 0755, whatever the umask; a level found is
// kept as it is. kBadArgument for a "." or ".." level; kAbsent, kRefused,
// kFailed.
Status OpenDirectoryIn(const Directory& parent, const std::string& relative,
                       mode_t mode, bool create, Directory* directory);

// OpenTrustedDirectory on |root|, then OpenDirectoryIn on |relative| below
// it: a directory of the state root reached under the one policy. With
// |create| the root, the directories on the way to it and the levels
// below it are made as those two calls make them.
Status OpenDirectoryBelow(const std::string& root, const Trust& trust,
                          const std::string& relative, mode_t mode, bool create,
                          Directory* directory);

// What a file opened in a held directory must be, besides a regular file.
struct FileRules {
  uid_t owner = 0;
  // A file with a second name is also a file elsewhere; required for
  // files that are written.
  bool single_name = false;
  // Mode bits that must be clear (022: writable by no other account; 077:
  // no other account may open it at all).
  mode_t forbidden_mode = 0;
};

// The rules for a file of |directory| opened with |flags|: the directory's
// owner, a single name when opened for writing, nothing forbidden.
FileRules RulesFor(const Directory& directory, int flags);

// Whether |status| (of |path|, for messages) keeps |rules|: kOk, or
// kRefused saying why (a link, not a regular file, another owner, a
// second name, a forbidden mode bit).
Status CheckFile(const struct stat& status, const std::string& path,
                 const FileRules& rules);

// Opens the existing file |name| (one name, no '/') of |directory| with
// |flags| (an access mode with O_APPEND, O_NOCTTY, O_NOATIME, O_NONBLOCK,
// O_NOFOLLOW or O_CLOEXEC; O_CREAT, O_TRUNC, O_EXCL and O_TMPFILE are
// kBadArgument), never following a link,
// never waiting on a FIFO, and keeps it only when it keeps |rules|; in
// blocking mode and close-on-exec once checked. |*fd| is set when kOk.
// kAbsent for a missing file; kRefused for a link, a FIFO or a file that
// breaks |rules|; kFailed.
Status OpenFileIn(const Directory& directory, const std::string& name,
                  int flags, const FileRules& rules, int* fd);

// Creates the file |name| of |directory| exclusively (never through a
// link), opened with |flags| (as for OpenFileIn) and exactly |mode|, whatever
// the umask. kExists when the name is taken, by anything; kFailed.
Status CreateFileIn(const Directory& directory, const std::string& name,
                    int flags, mode_t mode, int* fd);

// Makes a new unnamed file (O_TMPFILE) in |directory|, opened with |flags|
// (an access mode other than O_RDONLY) and exactly |mode|: no other
// account can open it by a name, and it goes with its last descriptor,
// however the process ends. kFailed (EOPNOTSUPP where the file system has
// no unnamed files).
Status CreateUnnamedFileIn(const Directory& directory, int flags, mode_t mode,
                           int* fd);

// Opens |name| of |directory| as OpenFileIn does, first making it with
// CreateFileIn when it is missing (|mode|); |*made| says which.
Status OpenOrCreateFileIn(const Directory& directory, const std::string& name,
                          int flags, mode_t mode, const FileRules& rules,
                          int* fd, bool* made);

// Removes the regular file |name| of |directory| when it belongs to
// |owner| and, with |expected|, is that very file (device and inode); by
// its name in the held directory, so never what a link names. kAbsent when
// missing; kRefused (nothing removed) when it is anything else; kFailed.
Status RemoveFileIn(const Directory& directory, const std::string& name,
                    uid_t owner, const struct stat* expected);

// Removes the entry |name| of |directory|, whatever it is but a
// directory: a link goes, never what it names. kRefused for a directory.
Status RemoveEntryIn(const Directory& directory, const std::string& name);

// Renames |from| to |to| inside |directory|, replacing |to|.
Status RenameIn(const Directory& directory, const std::string& from,
                const std::string& to);

// Opens the file |path| for reading when it and every directory from "/"
// to it pass the walk under |trust| (OpenTrustedDirectory on its
// directory, never made), and the file is a regular file of a trusted
// account with one name and none of |forbidden_mode| (pass 077 for a file
// that no other account may read, such as a password file). kAbsent,
// kRefused, kFailed as above.
Status OpenTrustedFile(const std::string& path, const Trust& trust,
                       mode_t forbidden_mode, int* fd);

// OpenTrustedFile, with the file closed again: only the verdict.
Status CheckTrustedFile(const std::string& path, const Trust& trust,
                        mode_t forbidden_mode);

}  // namespace qumo::files

#endif  // QUMO_STANDIN_FILES_FILES_H_
