/*
 * Keeps slow log requests from holding the machine: it limits how many run at once and how long
 * one may run. RequestTurn::Take claims one of a fixed number of lock files that processes share,
 * trying again until its wait is over. RunWithinTimeLimit then forks a worker for the real work,
 * while the first process sleeps in poll on a signalfd until the worker ends, the deadline passes
 * or a stop signal arrives. The two share only the RequestBounds read from the environment, so a
 * turn has to be held by an object that outlives the run.
 */
#include "request_bounds.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "decimal.h"
#include "privileges.h"
#include "qumo_appliance.h"

namespace qumo_webapi {

namespace {

constexpr char kBoundedApi[] = "QUMO.DisasterRecovery.Log";
constexpr const char* kBoundedMethods[] = {"list", "export"};
constexpr char kTurnDirectory[] = "/run/qumo-webapi";
constexpr long kDefaultWaitMs = 10 * 1000;
constexpr long kDefaultTimeLimitMs = 5 * 60 * 1000;
constexpr long kRetryMs = 20;
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

long PositiveFromEnvironment(const char* name, long fallback) {
  const char* text = getenv(name);
  long value = 0;
  if (text == nullptr ||
      !qumo_common::ParseDecimal(text, &value, qumo_common::Sign::kNone) ||
      value <= 0) {
    return fallback;
  }
  return value;
}

// The monotonic clock keeps the deadlines of Take and RunWithinTimeLimit in place when the wall
// clock is set.
long NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

void SleepMs(long ms) {
  timespec pause = {ms / 1000, (ms % 1000) * 1000000};
  // nanosleep writes the unslept rest back into pause, so a sleep broken by a signal goes on for
  // what is left instead of starting over.
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

std::string TurnDirectory(std::string* error) {
  char path[PATH_MAX];
  if (QUMOAppliancePathResolve(kTurnDirectory, path, sizeof(path)) != 0) {
    *error = std::string("cannot resolve ") + kTurnDirectory;
    return "";
  }
  return path;
}

// Makes |directory| and its parents; |directory| itself is open to every
// account, like /tmp, so that hosts of any account share the turns.
bool MakeTurnDirectory(const std::string& directory) {
  // The search starts after the leading slash, so "/run/qumo-webapi" makes "/run" here and the
  // last part below. Failures are passed over, since a parent that is really missing makes the
  // final mkdir fail.
  size_t at = 0;
  while ((at = directory.find('/', at + 1)) != std::string::npos) {
    mkdir(directory.substr(0, at).c_str(), 0755);
  }
  if (mkdir(directory.c_str(), 01777) == 0) {
    // The umask cuts the mode given to mkdir, for example 01777 to 01755 under 022, so the mode is
    // set again. Only the process that made the directory does this.
    chmod(directory.c_str(), 01777);
    return true;
  }
  return errno == EEXIST;
}

// Opens turn file |path| for locking; it may belong to another account.
int OpenTurnFile(const std::string& path) {
  // Opening comes first and creating second. If another process makes the file between the two,
  // O_EXCL fails with EEXIST and the second round opens that file.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // No O_CREAT here: Linux can refuse it for another account's file in a sticky, world-writable
    // directory. Read-only access is enough for flock.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    const int made = open(path.c_str(),
                          O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0644);
    if (made >= 0 || errno != EEXIST) return made;
  }
  return -1;
}

}  // namespace

RequestBounds RequestBoundsFromEnvironment() {
  // sysconf gives -1 when the count is unknown; the default is then one turn.
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  RequestBounds bounds;
  bounds.max_running = static_cast<int>(
      PositiveFromEnvironment("QUMO_WEBAPI_MAX_QUERIES",
                              processors > 0 ? processors : 1));
  if (bounds.max_running > 1024) bounds.max_running = 1024;
  bounds.wait_ms = PositiveFromEnvironment("QUMO_WEBAPI_QUEUE_WAIT_MS",
                                           kDefaultWaitMs);
  bounds.time_limit_ms = PositiveFromEnvironment("QUMO_WEBAPI_TIME_LIMIT_MS",
                                                 kDefaultTimeLimitMs);
  return bounds;
}

bool IsBoundedRoute(const Route& route) {
  if (route.api != kBoundedApi) return false;
  for (const char* method : kBoundedMethods) {
    if (route.method == method) return true;
  }
  return false;
}

RequestTurn::~RequestTurn() {
  // A process forked while the turn is held inherits the descriptor, and the flock lasts until
  // both copies are closed.
  if (fd_ >= 0) close(fd_);
}

// Each pass tries turn.0 up to turn.(max_running - 1) and keeps the first that is free. Waiters
// form no queue: whoever looks first after a release gets the turn. An object has room for one
// descriptor, so it takes one turn.
TurnResult RequestTurn::Take(const RequestBounds& bounds, std::string* error) {
  const std::string directory = TurnDirectory(error);
  if (directory.empty()) return TurnResult::kUnusable;
  // The turn files are the appliance's; they are made with its ids.
  bool made = false;
  int failure = 0;
  RunWithSavedRootIds([&] {
    made = MakeTurnDirectory(directory);
    // errno is saved inside the call, because switching the ids back afterwards may change it.
    failure = errno;
  });
  if (!made) {
    *error = "cannot make " + directory + ": " + strerror(failure);
    return TurnResult::kUnusable;
  }
  const long deadline = NowMs() + bounds.wait_ms;
  for (;;) {
    for (int turn = 0; turn < bounds.max_running; ++turn) {
      const std::string path = directory + "/turn." + std::to_string(turn);
      int fd = -1;
      RunWithSavedRootIds([&] {
        fd = OpenTurnFile(path);
        failure = errno;
      });
      if (fd < 0) {
        *error = "cannot open " + path + ": " + strerror(failure);
        return TurnResult::kUnusable;
      }
      if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        fd_ = fd;
        return TurnResult::kTaken;
      }
      close(fd);
    }
    // The time is checked after a full pass, so at least one pass is made. With a wait of 50 ms
    // the passes start at about 0, 20, 40 and 50 ms, the last sleep being cut to 10.
    const long left = deadline - NowMs();
    if (left <= 0) break;
    SleepMs(left < kRetryMs ? left : kRetryMs);
  }
  *error = "all " + std::to_string(bounds.max_running) +
           " turns stayed taken for " + std::to_string(bounds.wait_ms) +
           " ms";
  return TurnResult::kBusy;
}

namespace {

// While it lives: SIGCHLD at its default action (an ignored one, which a
// web server may pass on, would reap the worker unseen), and the stop
// signals and SIGCHLD blocked and read through fd() instead.
class WatchedSignals {
 public:
  WatchedSignals() {
    struct sigaction child_default = {};
    child_default.sa_handler = SIG_DFL;
    sigaction(SIGCHLD, &child_default, &saved_child_);
    sigset_t watched;
    sigemptyset(&watched);
    for (const int signal : kStopSignals) sigaddset(&watched, signal);
    sigaddset(&watched, SIGCHLD);
    // Blocking comes before the fork, so the SIGCHLD of a worker that ends at once stays pending
    // for poll instead of being lost.
    sigprocmask(SIG_BLOCK, &watched, &saved_mask_);
    fd_ = signalfd(-1, &watched, SFD_CLOEXEC);
  }
  ~WatchedSignals() { Restore(); }
  WatchedSignals(const WatchedSignals&) = delete;
  WatchedSignals& operator=(const WatchedSignals&) = delete;

  int fd() const { return fd_; }

  // Puts the signals back as they were; the worker does it first thing.
  void Restore() {
    // Runs once, so the destructor does not undo signal changes made after an early Restore.
    if (restored_) return;
    restored_ = true;
    if (fd_ >= 0) close(fd_);
    sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
    sigaction(SIGCHLD, &saved_child_, nullptr);
  }

 private:
  struct sigaction saved_child_ = {};
  sigset_t saved_mask_;
  int fd_ = -1;
  bool restored_ = false;
};

// The exit status of |worker| once it ended, or -1 while it runs.
int ReapIfEnded(pid_t worker, bool block) {
  int status = 0;
  pid_t pid;
  while ((pid = waitpid(worker, &status, block ? 0 : WNOHANG)) < 0 &&
         errno == EINTR) {
  }
  // With WNOHANG a pid of 0 means still running and gives -1. A waitpid error gives 1, as does
  // death by a signal below, so the caller's loop ends.
  if (pid != worker) return pid < 0 ? 1 : -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 1;
}

void StopWorker(pid_t worker, const std::string& why) {
  kill(worker, SIGKILL);
  // The worker is reaped before the cleanup, so it can no longer add temporary files while they
  // are being removed.
  ReapIfEnded(worker, true);
  int removed = 0;
  RunWithSavedRootIds([&] { removed = QUMOApplianceTmpLeftoversRemove(); });
  syslog(LOG_ERR, "%s: its worker was killed, %d temporary file%s removed",
         why.c_str(), removed, removed == 1 ? "" : "s");
}

}  // namespace

int RunWithinTimeLimit(const RequestBounds& bounds, const std::string& what,
                       const std::function<int()>& serve) {
  WatchedSignals signals;
  // Output still in the buffer would be copied by fork and could be written by both processes.
  fflush(stdout);
  const pid_t parent = getpid();
  const pid_t worker = signals.fd() < 0 ? -1 : fork();
  if (worker == 0) {
    // A waiting process that is killed outright takes its worker along.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after prctl. One that died earlier shows as
    // a changed parent id.
    if (getppid() != parent) _exit(1);
    signals.Restore();
    return serve();
  }
  if (worker < 0) {
    syslog(LOG_WARNING, "%s: no worker process (%m), served without a time limit",
           what.c_str());
    signals.Restore();
    return serve();
  }
  const long deadline = NowMs() + bounds.time_limit_ms;
  for (;;) {
    // The worker is checked before the clock, so one that finished right at the limit still has
    // its own status returned.
    const int result = ReapIfEnded(worker, false);
    if (result >= 0) return result;
    const long left = deadline - NowMs();
    if (left <= 0) {
      StopWorker(worker, what + " ran past the time limit of " +
                             std::to_string(bounds.time_limit_ms) + " ms");
      return 1;
    }
    pollfd wait = {signals.fd(), POLLIN, 0};
    // A time limit beyond INT_MAX is waited out in several polls. A timeout or an interruption
    // goes back to the checks above.
    if (poll(&wait, 1, left > INT_MAX ? INT_MAX : static_cast<int>(left)) <= 0) {
      continue;
    }
    signalfd_siginfo info;
    // SIGCHLD only wakes the loop; waitpid decides whether the worker has ended.
    if (read(signals.fd(), &info, sizeof(info)) != sizeof(info) ||
        info.ssi_signo == SIGCHLD) {
      continue;
    }
    StopWorker(worker, what + " was asked to end by signal " +
                           std::to_string(info.ssi_signo));
    return 1;
  }
}

}  // namespace qumo_webapi
