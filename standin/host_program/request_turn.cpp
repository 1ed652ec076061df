#include "request_turn.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "monotonic_clock.h"
#include "privileges.h"
#include "qumo_appliance.h"

namespace qumo::webapi {

namespace {

using qumo::common::NowMs;

constexpr char kRunDirectory[] = "run";
constexpr mode_t kRunDirectoryMode = 0755;
constexpr char kTurnDirectory[] = "qumo-turns";
constexpr mode_t kTurnDirectoryMode = 0700;
constexpr mode_t kTurnFileMode = 0600;
constexpr long kRetryMs = 20;
// OpenTurnFile's answer for an entry that is no turn file.
constexpr int kNotATurnFile = -2;

void SleepMs(long ms) {
  timespec pause = {ms / 1000, (ms % 1000) * 1000000};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

std::string Failed(const std::string& what) {
  return what + ": " + strerror(errno);
}

// A directory that |owner| owns and no other account may write to.
bool IsClosedDirectory(const struct stat& status, uid_t owner) {
  return S_ISDIR(status.st_mode) && status.st_uid == owner &&
         (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Opens the directory |name| in |parent| without following a link there,
// making it with |mode| when it is missing. -1, with |error| set, when it
// cannot be opened or is not a directory of |owner| that no other account
// may write to.
int OpenClosedDirectory(int parent, const std::string& path, const char* name,
                        mode_t mode, uid_t owner, std::string* error) {
  bool made = mkdirat(parent, name, mode) == 0;
  if (!made && errno != EEXIST) {
    *error = Failed("cannot make " + path);
    return -1;
  }
  const int fd =
      openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *error = Failed("cannot open " + path);
    return -1;
  }
  struct stat status;
  if (fstat(fd, &status) != 0 || !IsClosedDirectory(status, owner)) {
    close(fd);
    *error = path + " is not a directory of uid " + std::to_string(owner) +
             " that only it can write to";
    return -1;
  }
  // The mode exactly, whatever the umask took from it.
  if (made && (status.st_mode & 07777) != mode) fchmod(fd, mode);
  return fd;
}

// The turn directory of the state root, opened; -1 with |error| set.
int OpenTurnDirectory(uid_t owner, std::string* error) {
  char root[PATH_MAX];
  if (QUMOApplianceRootGet(root, sizeof(root)) != 0) {
    *error = "cannot name the state root";
    return -1;
  }
  // The state root is the operator's choice; below it nothing is followed.
  const int root_fd = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) {
    *error = Failed(std::string("cannot open the state root ") + root);
    return -1;
  }
  const std::string run_path = std::string(root) + "/" + kRunDirectory;
  const int run_fd = OpenClosedDirectory(root_fd, run_path, kRunDirectory,
                                         kRunDirectoryMode, owner, error);
  close(root_fd);
  if (run_fd < 0) return -1;
  const int turns =
      OpenClosedDirectory(run_fd, run_path + "/" + kTurnDirectory,
                          kTurnDirectory, kTurnDirectoryMode, owner, error);
  close(run_fd);
  return turns;
}

bool IsTurnFile(const struct stat& status, uid_t owner) {
  return S_ISREG(status.st_mode) && status.st_uid == owner &&
         (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// Opens the turn file |name| in |directory|, making it when missing. It is
// opened without following a link and without waiting for a writer (a
// FIFO), and checked once open. kNotATurnFile, with |why| set, for an entry
// that is not a turn file; -1, with |why| set, when it cannot be opened.
int OpenTurnFile(int directory, const std::string& name, uid_t owner,
                 std::string* why) {
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd =
      openat(directory, name.c_str(), kFlags | O_CREAT | O_EXCL, kTurnFileMode);
  if (fd < 0 && errno == EEXIST) fd = openat(directory, name.c_str(), kFlags);
  if (fd < 0) {
    if (errno == ELOOP) {
      *why = "is a symbolic link";
      return kNotATurnFile;
    }
    *why = strerror(errno);
    return -1;
  }
  struct stat status;
  if (fstat(fd, &status) != 0 || !IsTurnFile(status, owner)) {
    close(fd);
    *why = "is not a regular file of uid " + std::to_string(owner) +
           " that only it can open";
    return kNotATurnFile;
  }
  return fd;
}

}  // namespace

RequestTurn::~RequestTurn() {
  if (fd_ >= 0) close(fd_);
}

TurnResult RequestTurn::Take(const RequestBounds& bounds, std::string* error) {
  // The turn files are the appliance's; they are made and opened with its
  // ids, and belong to the account those ids name.
  uid_t owner = 0;
  int directory = -1;
  RunWithSavedRootIds([&] {
    owner = geteuid();
    directory = OpenTurnDirectory(owner, error);
  });
  if (directory < 0) return TurnResult::kUnusable;
  const long deadline = NowMs() + bounds.wait_ms;
  bool first_round = true;
  for (;;) {
    int usable = 0;
    for (int turn = 0; turn < bounds.max_running; ++turn) {
      const std::string name = "turn." + std::to_string(turn);
      std::string why;
      int fd = -1;
      RunWithSavedRootIds(
          [&] { fd = OpenTurnFile(directory, name, owner, &why); });
      if (fd == kNotATurnFile) {
        if (first_round) {
          syslog(LOG_WARNING, "%s/%s %s: never waited on", kTurnDirectory,
                 name.c_str(), why.c_str());
        }
        continue;
      }
      if (fd < 0) {
        close(directory);
        *error = "cannot open " + std::string(kTurnDirectory) + "/" + name +
                 ": " + why;
        return TurnResult::kUnusable;
      }
      ++usable;
      if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        close(directory);
        fd_ = fd;
        return TurnResult::kTaken;
      }
      close(fd);
    }
    first_round = false;
    if (usable == 0) {
      close(directory);
      *error = "none of the " + std::to_string(bounds.max_running) +
               " turn files is usable";
      return TurnResult::kUnusable;
    }
    const long left = deadline - NowMs();
    if (left <= 0) break;
    SleepMs(left < kRetryMs ? left : kRetryMs);
  }
  close(directory);
  *error = "all " + std::to_string(bounds.max_running) +
           " turns stayed taken for " + std::to_string(bounds.wait_ms) + " ms";
  return TurnResult::kBusy;
}

}  // namespace qumo::webapi
