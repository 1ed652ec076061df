#include "directories.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <utility>
#include <vector>

#include "error_state.h"
#include "export.h"
#include "fault_switch.h"
#include "qumo_appliance.h"
#include "state_root.h"

namespace qumo::system {
namespace {

// As many links as the kernel itself follows in one path.
constexpr int kMaxLinks = 40;
// Directories made on the way that vanish again before they can be opened.
constexpr int kMaxMakeAttempts = 64;

bool WritableByOthers(const struct stat& status) {
  return (status.st_mode & 022) != 0;
}

std::string ModeText(mode_t mode) {
  char text[8];
  snprintf(text, sizeof(text), "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// The account this process acts for besides root: its real user, unless
// root is kept in its saved ids. The host lowers its real ids to the web
// API's account, which is given nothing root relies on.
uid_t OwnAccount() {
  uid_t real = 0;
  uid_t effective = 0;
  uid_t saved = 0;
  if (getresuid(&real, &effective, &saved) != 0 || saved == 0) return 0;
  return real;
}

std::string TrustedAccountsText() {
  const uid_t user = OwnAccount();
  return user == 0 ? "root" : "root or uid " + std::to_string(user);
}

std::string NotOwnedText(uid_t owner, uid_t expected, const char* why) {
  return "it belongs to uid " + std::to_string(owner) + ", not to uid " +
         std::to_string(expected) + why;
}

std::string Join(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

std::deque<std::string> Components(const std::string& path) {
  std::deque<std::string> components;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) components.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

// A directory passed on the way to the state root.
struct WalkStep {
  int fd;
  std::string path;
  struct stat status;
};

// The directories from "/" to where the walk stands, each held open by a
// descriptor that names it whatever happens to its path.
class Walk {
 public:
  Walk() = default;
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;
  ~Walk() {
    for (const WalkStep& step : steps_) close(step.fd);
  }

  bool empty() const { return steps_.empty(); }
  const WalkStep& here() const { return steps_.back(); }
  void Push(const WalkStep& step) { steps_.push_back(step); }
  // "..": the directory this one was entered from.
  void Up() {
    if (steps_.size() < 2) return;
    close(steps_.back().fd);
    steps_.pop_back();
  }
  void BackToTop() {
    while (steps_.size() > 1) Up();
  }

 private:
  std::vector<WalkStep> steps_;
};

// Whether the directory |step| may stand on the way to the state root
// (|on_the_way|) or be the root; refuses it (error state set) when not.
bool MayUse(const WalkStep& step, bool on_the_way) {
  if (!IsTrustedAccount(step.status.st_uid)) {
    QUMO_RECORD_REFUSAL(step.path, "it belongs to uid " +
                                       std::to_string(step.status.st_uid) +
                                       ", not to " + TrustedAccountsText());
    return false;
  }
  const bool sticky = (step.status.st_mode & S_ISVTX) != 0;
  if (WritableByOthers(step.status) && !(on_the_way && sticky)) {
    QUMO_RECORD_REFUSAL(step.path, "other accounts can write it (mode " +
                                       ModeText(step.status.st_mode) + ")");
    return false;
  }
  return true;
}

// Opens |name| in |parent| as a directory of the walk.
bool Enter(const WalkStep& parent, const std::string& name, WalkStep* step) {
  step->path = Join(parent.path, name);
  step->fd = openat(parent.fd, name.c_str(),
                    O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (step->fd < 0) {
    if (errno == ENOTDIR) {
      QUMO_RECORD_REFUSAL(step->path, "it is not a directory");
    } else if (errno == ELOOP) {
      QUMO_RECORD_REFUSAL(step->path, "it became a link while it was checked");
    } else {
      QUMO_RECORD_FAILURE(QUMO_ERR_IO);
    }
    return false;
  }
  if (fstat(step->fd, &step->status) != 0) {
    close(step->fd);
    QUMO_RECORD_FAILURE(QUMO_ERR_IO);
    return false;
  }
  return true;
}

// A link that no other account could have made or changed: in a
// directory no one else can write, or its own owner trusted (the sticky
// bit keeps others from replacing it).
bool MayFollow(const WalkStep& parent, const std::string& name,
               const struct stat& link) {
  if (!WritableByOthers(parent.status) || IsTrustedAccount(link.st_uid)) {
    return true;
  }
  QUMO_RECORD_REFUSAL(Join(parent.path, name),
                      "it is a link of uid " + std::to_string(link.st_uid) +
                          " in a directory other accounts can write");
  return false;
}

bool ReadLink(const WalkStep& parent, const std::string& name,
              std::string* target) {
  char buffer[PATH_MAX];
  const ssize_t length =
      readlinkat(parent.fd, name.c_str(), buffer, sizeof(buffer));
  if (length <= 0 || static_cast<size_t>(length) >= sizeof(buffer)) {
    QUMO_RECORD_FAILURE(QUMO_ERR_IO);
    return false;
  }
  target->assign(buffer, static_cast<size_t>(length));
  return true;
}

// The state root as an absolute path.
bool AbsoluteStateRoot(std::string* path) {
  *path = StateRoot();
  if (!path->empty() && (*path)[0] == '/') return true;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof(cwd)) == nullptr) {
    QUMO_RECORD_FAILURE(QUMO_ERR_IO);
    return false;
  }
  *path = std::string(cwd) + "/" + *path;
  return true;
}

// Opens the directory the walk ended in for reading (so that it can be
// listed and synced), or, where this process may only pass through it, as
// a path.
int ReopenForUse(const WalkStep& step) {
  int fd = openat(step.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) fd = fcntl(step.fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) QUMO_RECORD_FAILURE(QUMO_ERR_IO);
  return fd;
}

// Why the entry |name| of |parent| that is in the way of a directory of
// the root cannot be used; refused when another account could have put it
// there, an I/O failure when it is merely no directory.
void RecordNotADirectory(const Directory& parent, const std::string& name) {
  struct stat status;
  const std::string path = parent.PathOf(name);
  if (fstatat(parent.fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    QUMO_RECORD_FAILURE(QUMO_ERR_IO);
  } else if (S_ISLNK(status.st_mode)) {
    QUMO_RECORD_REFUSAL(path, "it is a symbolic link, not a directory");
  } else if (status.st_uid != parent.owner()) {
    QUMO_RECORD_REFUSAL(path, NotOwnedText(status.st_uid, parent.owner(), ""));
  } else {
    QUMO_RECORD_FAILURE(QUMO_ERR_IO);
  }
}

// Opens, and with |create| first makes, the directory |name| of |parent|.
DirectoryOpen OpenLevel(const Directory& parent, const std::string& name,
                        mode_t mode, bool create, Directory* level) {
  const std::string path = parent.PathOf(name);
  bool made = false;
  if (create) {
    if (mkdirat(parent.fd(), name.c_str(), mode) == 0) {
      made = true;
    } else if (errno != EEXIST) {
      QUMO_RECORD_FAILURE(QUMO_ERR_IO);
      return DirectoryOpen::kFailed;
    }
  }
  int fd = openat(parent.fd(), name.c_str(),
                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) {
    fd = openat(parent.fd(), name.c_str(),
                O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) {
    if (errno == ENOENT && !create) return DirectoryOpen::kAbsent;
    if (errno == ENOTDIR || errno == ELOOP) {
      RecordNotADirectory(parent, name);
    } else {
      QUMO_RECORD_FAILURE(QUMO_ERR_IO);
    }
    return DirectoryOpen::kFailed;
  }
  Directory opened(fd, path, parent.owner());
  struct stat status;
  if (fstat(fd, &status) != 0) {
    QUMO_RECORD_FAILURE(QUMO_ERR_IO);
    return DirectoryOpen::kFailed;
  }
  if (status.st_uid != parent.owner()) {
    QUMO_RECORD_REFUSAL(path, NotOwnedText(status.st_uid, parent.owner(),
                                           ", whose state root it is in"));
    return DirectoryOpen::kFailed;
  }
  // The mode asked for whatever the umask, since other accounts'
  // processes rely on it (or must be kept out by it).
  if (made && fchmod(fd, mode) != 0) {
    QUMO_RECORD_FAILURE(QUMO_ERR_IO);
    return DirectoryOpen::kFailed;
  }
  if (!made && WritableByOthers(status)) {
    QUMO_RECORD_REFUSAL(path, "other accounts can write it (mode " +
                                  ModeText(status.st_mode) + ")");
    return DirectoryOpen::kFailed;
  }
  *level = std::move(opened);
  return DirectoryOpen::kOpened;
}

bool ValidRelativeName(const std::string& name) {
  return !name.empty() && name != "." && name != "..";
}

}  // namespace

Directory::Directory(Directory&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      owner_(other.owner_) {}

Directory& Directory::operator=(Directory&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    owner_ = other.owner_;
  }
  return *this;
}

Directory::~Directory() {
  if (fd_ >= 0) close(fd_);
}

std::string Directory::PathOf(const std::string& name) const {
  return Join(path_, name);
}

int Directory::Release() { return std::exchange(fd_, -1); }

bool IsTrustedAccount(uid_t uid) { return uid == 0 || uid == OwnAccount(); }

DirectoryOpen OpenStateRoot(bool create, Directory* root) {
  std::string path;
  if (!AbsoluteStateRoot(&path)) return DirectoryOpen::kFailed;
  return OpenCheckedDirectory(path, create, root);
}

DirectoryOpen OpenCheckedDirectory(const std::string& path, bool create,
                                   Directory* directory) {
  if (path.empty() || path[0] != '/') {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return DirectoryOpen::kFailed;
  }
  Walk walk;
  WalkStep top{open("/", O_PATH | O_DIRECTORY | O_CLOEXEC), "/", {}};
  if (top.fd < 0 || fstat(top.fd, &top.status) != 0) {
    if (top.fd >= 0) close(top.fd);
    QUMO_RECORD_FAILURE(QUMO_ERR_IO);
    return DirectoryOpen::kFailed;
  }
  walk.Push(top);
  std::deque<std::string> rest = Components(path);
  int links = 0;
  int made = 0;
  while (!rest.empty()) {
    const std::string name = rest.front();
    rest.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      walk.Up();
      continue;
    }
    const WalkStep& parent = walk.here();
    if (!MayUse(parent, true)) return DirectoryOpen::kFailed;
    struct stat status;
    if (fstatat(parent.fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        QUMO_RECORD_FAILURE(QUMO_ERR_IO);
        return DirectoryOpen::kFailed;
      }
      if (!create) return DirectoryOpen::kAbsent;
      // Made, then looked at again like anything found here.
      if ((mkdirat(parent.fd, name.c_str(), 0755) != 0 && errno != EEXIST) ||
          ++made > kMaxMakeAttempts) {
        QUMO_RECORD_FAILURE(QUMO_ERR_IO);
        return DirectoryOpen::kFailed;
      }
      rest.push_front(name);
      continue;
    }
    if (S_ISLNK(status.st_mode)) {
      std::string target;
      if (!MayFollow(parent, name, status)) return DirectoryOpen::kFailed;
      if (++links > kMaxLinks) {
        QUMO_RECORD_REFUSAL(Join(parent.path, name), "too many links");
        return DirectoryOpen::kFailed;
      }
      if (!ReadLink(parent, name, &target)) return DirectoryOpen::kFailed;
      if (target[0] == '/') walk.BackToTop();
      const std::deque<std::string> through = Components(target);
      rest.insert(rest.begin(), through.begin(), through.end());
      continue;
    }
    WalkStep step;
    if (!Enter(parent, name, &step)) return DirectoryOpen::kFailed;
    walk.Push(step);
  }
  const WalkStep& found = walk.here();
  if (!MayUse(found, false)) return DirectoryOpen::kFailed;
  const int fd = ReopenForUse(found);
  if (fd < 0) return DirectoryOpen::kFailed;
  *directory = Directory(fd, path, found.status.st_uid);
  return DirectoryOpen::kOpened;
}

DirectoryOpen OpenRootDirectory(const std::string& relative, mode_t mode,
                                bool create, Directory* directory) {
  Directory current;
  const DirectoryOpen root = OpenStateRoot(create, &current);
  if (root != DirectoryOpen::kOpened) return root;
  std::deque<std::string> levels = Components(relative);
  while (!levels.empty()) {
    const std::string name = levels.front();
    levels.pop_front();
    if (!ValidRelativeName(name)) {
      QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
      return DirectoryOpen::kFailed;
    }
    Directory next;
    const DirectoryOpen opened =
        OpenLevel(current, name, levels.empty() ? mode : 0755, create, &next);
    if (opened != DirectoryOpen::kOpened) return opened;
    current = std::move(next);
  }
  *directory = std::move(current);
  return DirectoryOpen::kOpened;
}

bool SplitAppliancePath(const char* appliance_path, std::string* directory,
                        std::string* name) {
  std::string relative;
  if (!ApplianceRelativePath(appliance_path, &relative)) return false;
  const size_t slash = relative.rfind('/');
  *name = slash == std::string::npos ? relative : relative.substr(slash + 1);
  *directory = slash == std::string::npos ? "" : relative.substr(0, slash);
  if (!ValidRelativeName(*name)) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return false;
  }
  return true;
}

}  // namespace qumo::system

QUMO_EXPORT int QUMOApplianceDirectoryOpen(const char* appliance_dir,
                                           unsigned mode) {
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  if (appliance_dir == nullptr || (mode & ~0777u) != 0 || (mode & 022u) != 0) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return -1;
  }
  qumo::system::Directory directory;
  std::string relative;
  const bool root =
      std::string(appliance_dir).find_first_not_of('/') == std::string::npos &&
      *appliance_dir != '\0';
  if (!root && !qumo::system::ApplianceRelativePath(appliance_dir, &relative)) {
    return -1;
  }
  if (qumo::system::OpenRootDirectory(relative, static_cast<mode_t>(mode), true,
                                      &directory) !=
      qumo::system::DirectoryOpen::kOpened) {
    return -1;
  }
  return directory.Release();
}
