#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "files.h"
#include "internal.h"

namespace qumo::files {

using internal::Failed;
using internal::Join;
using internal::ModeText;
using internal::Refused;
using internal::WritableByOthers;

namespace {

// As many links as the kernel itself follows in one path.
constexpr int kMaxLinks = 40;
// Directories made on the way that vanish again before they can be opened.
constexpr int kMaxMakeAttempts = 64;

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

// A directory passed on the way.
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

// Whether the directory |step| may stand on the way (|on_the_way|) or be
// the end of the walk.
Status MayUse(const WalkStep& step, bool on_the_way, const Trust& trust) {
  if (!trust.Trusts(step.status.st_uid)) {
    return Refused(step.path, "it belongs to uid " +
                                  std::to_string(step.status.st_uid) +
                                  ", not to " + trust.Text());
  }
  const bool sticky = (step.status.st_mode & S_ISVTX) != 0;
  if (WritableByOthers(step.status) && !(on_the_way && sticky)) {
    return Refused(step.path, "other accounts can write it (mode " +
                                  ModeText(step.status.st_mode) + ")");
  }
  return internal::Ok();
}

// Opens |name| in |parent| as a directory of the walk.
Status Enter(const WalkStep& parent, const std::string& name, WalkStep* step) {
  step->path = Join(parent.path, name);
  step->fd = internal::OpenBeneath(parent.fd, name, O_PATH | O_DIRECTORY, 0);
  if (step->fd < 0) {
    const int error = errno;
    struct stat now;
    // O_PATH | O_DIRECTORY gives ENOTDIR for a link as for a file.
    const bool link =
        (error == ELOOP || error == ENOTDIR) &&
        fstatat(parent.fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(now.st_mode);
    if (link) {
      return Refused(step->path, "it became a link while it was checked");
    }
    if (error == ENOTDIR) return Refused(step->path, "it is not a directory");
    return internal::FailedWith("open", step->path, error);
  }
  if (fstat(step->fd, &step->status) != 0) {
    const Status failed = Failed("look at", step->path);
    close(step->fd);
    return failed;
  }
  return internal::Ok();
}

// A link that no other account could have made or changed: in a
// directory no one else can write, or its own owner trusted (the sticky
// bit keeps others from replacing it).
Status MayFollow(const WalkStep& parent, const std::string& name,
                 const struct stat& link, const Trust& trust) {
  if (!WritableByOthers(parent.status) || trust.Trusts(link.st_uid)) {
    return internal::Ok();
  }
  return Refused(Join(parent.path, name),
                 "it is a link of uid " + std::to_string(link.st_uid) +
                     " in a directory other accounts can write");
}

Status ReadLink(const WalkStep& parent, const std::string& name,
                std::string* target) {
  char buffer[PATH_MAX];
  const ssize_t length =
      readlinkat(parent.fd, name.c_str(), buffer, sizeof(buffer));
  if (length <= 0 || static_cast<size_t>(length) >= sizeof(buffer)) {
    return internal::FailedWith("read the link", Join(parent.path, name),
                                length < 0 ? errno : ENAMETOOLONG);
  }
  target->assign(buffer, static_cast<size_t>(length));
  return internal::Ok();
}

Status AbsolutePath(const std::string& path, std::string* absolute) {
  if (!path.empty() && path[0] == '/') {
    *absolute = path;
    return internal::Ok();
  }
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof(cwd)) == nullptr) {
    return Failed("name the working directory for", path);
  }
  *absolute = std::string(cwd) + "/" + path;
  return internal::Ok();
}

// Opens the directory the walk ended in for reading (so that it can be
// listed and synced), or, where this process may only pass through it, as
// a path.
Status ReopenForUse(const WalkStep& step, int* fd) {
  *fd = openat(step.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (*fd < 0 && errno == EACCES) *fd = fcntl(step.fd, F_DUPFD_CLOEXEC, 0);
  if (*fd < 0) return Failed("open", step.path);
  return internal::Ok();
}

std::string Without(std::string path, char trailing) {
  while (path.size() > 1 && path.back() == trailing) path.pop_back();
  return path;
}

}  // namespace

Status OpenTrustedDirectory(const std::string& path, const Trust& trust,
                            bool create, Directory* directory) {
  std::string absolute;
  const Status named = AbsolutePath(path, &absolute);
  if (!named.ok()) return named;
  Walk walk;
  WalkStep top{open("/", O_PATH | O_DIRECTORY | O_CLOEXEC), "/", {}};
  if (top.fd < 0 || fstat(top.fd, &top.status) != 0) {
    const Status failed = Failed("open", "/");
    if (top.fd >= 0) close(top.fd);
    return failed;
  }
  walk.Push(top);
  std::deque<std::string> rest = Components(absolute);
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
    const Status usable = MayUse(parent, true, trust);
    if (!usable.ok()) return usable;
    struct stat status;
    if (fstatat(parent.fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return Failed("look at", Join(parent.path, name));
      if (!create) return internal::Absent(Join(parent.path, name));
      // Made, then looked at again like anything found here.
      if (mkdirat(parent.fd, name.c_str(), 0755) != 0 && errno != EEXIST) {
        return Failed("make", Join(parent.path, name));
      }
      if (++made > kMaxMakeAttempts) {
        return internal::FailedWith("make", Join(parent.path, name), ELOOP);
      }
      rest.push_front(name);
      continue;
    }
    if (S_ISLNK(status.st_mode)) {
      const Status followable = MayFollow(parent, name, status, trust);
      if (!followable.ok()) return followable;
      if (++links > kMaxLinks) {
        return Refused(Join(parent.path, name), "too many links");
      }
      std::string target;
      const Status read = ReadLink(parent, name, &target);
      if (!read.ok()) return read;
      if (target[0] == '/') walk.BackToTop();
      const std::deque<std::string> through = Components(target);
      rest.insert(rest.begin(), through.begin(), through.end());
      continue;
    }
    WalkStep step;
    const Status entered = Enter(parent, name, &step);
    if (!entered.ok()) return entered;
    walk.Push(step);
  }
  const WalkStep& found = walk.here();
  const Status usable = MayUse(found, false, trust);
  if (!usable.ok()) return usable;
  int fd = -1;
  const Status reopened = ReopenForUse(found, &fd);
  if (!reopened.ok()) return reopened;
  *directory = Directory(fd, Without(absolute, '/'), found.status.st_uid);
  return internal::Ok();
}

Status OpenDirectoryBelow(const std::string& root, const Trust& trust,
                          const std::string& relative, mode_t mode, bool create,
                          Directory* directory) {
  Directory held;
  const Status walked = OpenTrustedDirectory(root, trust, create, &held);
  if (!walked.ok()) return walked;
  return OpenDirectoryIn(held, relative, mode, create, directory);
}

Status OpenTrustedFile(const std::string& path, const Trust& trust,
                       mode_t forbidden_mode, int* fd) {
  const std::string file = Without(path, '/');
  const size_t slash = file.find_last_of('/');
  const std::string name =
      slash == std::string::npos ? file : file.substr(slash + 1);
  const std::string parent = slash == std::string::npos
                                 ? "."
                                 : (slash == 0 ? "/" : file.substr(0, slash));
  if (!internal::IsSingleName(name)) return internal::BadName(path);
  Directory directory;
  const Status walked = OpenTrustedDirectory(parent, trust, false, &directory);
  if (!walked.ok()) return walked;
  struct stat status;
  if (fstatat(directory.fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) !=
      0) {
    if (errno == ENOENT) return internal::Absent(directory.PathOf(name));
    return Failed("look at", directory.PathOf(name));
  }
  if (!trust.Trusts(status.st_uid)) {
    return Refused(directory.PathOf(name), "it belongs to uid " +
                                               std::to_string(status.st_uid) +
                                               ", not to " + trust.Text());
  }
  // The trusted account that owns it, checked again once it is open.
  FileRules rules;
  rules.owner = status.st_uid;
  rules.single_name = true;
  rules.forbidden_mode = forbidden_mode | 022;
  return OpenFileIn(directory, name, O_RDONLY, rules, fd);
}

Status CheckTrustedFile(const std::string& path, const Trust& trust,
                        mode_t forbidden_mode) {
  int fd = -1;
  const Status opened = OpenTrustedFile(path, trust, forbidden_mode, &fd);
  if (opened.ok()) close(fd);
  return opened;
}

}  // namespace qumo::files
