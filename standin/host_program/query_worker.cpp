#include "query_worker.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "client_connection.h"
#include "memory_checker.h"
#include "monotonic_clock.h"
#include "privileges.h"
#include "qumo_appliance.h"

namespace qumo::webapi {

namespace {

using qumo::common::NowMs;

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};
// How often the host asks whether the client is still there.
constexpr long kClientCheckMs = 200;
// The guard's exit status when it could start no worker.
constexpr int kNoWorker = 125;

// While it lives: SIGCHLD at its default action (an ignored one, which a
// web server may pass on, would reap children unseen), and the stop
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
    sigprocmask(SIG_BLOCK, &watched, &saved_mask_);
    fd_ = signalfd(-1, &watched, SFD_CLOEXEC);
  }
  ~WatchedSignals() { Restore(); }
  WatchedSignals(const WatchedSignals&) = delete;
  WatchedSignals& operator=(const WatchedSignals&) = delete;

  int fd() const { return fd_; }

  // The next signal read, or 0 when none could be read.
  int Read() const {
    signalfd_siginfo info;
    if (read(fd_, &info, sizeof(info)) != sizeof(info)) return 0;
    return static_cast<int>(info.ssi_signo);
  }

  // Puts the signals back as they were; the worker does it first thing.
  void Restore() {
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

// How |child| ended, once it has: its exit status, or 128 + the signal
// that ended it; -1 while it runs (or, with |block|, when it cannot be
// waited for).
int ReapIfEnded(pid_t child, bool block) {
  int status = 0;
  pid_t pid;
  while ((pid = waitpid(child, &status, block ? 0 : WNOHANG)) < 0 &&
         errno == EINTR) {
  }
  if (pid != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int RemoveLeftovers() {
  int removed = 0;
  RunWithSavedRootIds([&] { removed = QUMOApplianceTmpLeftoversRemove(); });
  return removed < 0 ? 0 : removed;
}

void LogStopped(const std::string& why) {
  const int removed = RemoveLeftovers();
  syslog(LOG_ERR, "%s: its worker was killed, %d temporary file%s removed",
         why.c_str(), removed, removed == 1 ? "" : "s");
}

// At most |budget| bytes of address space beyond what the process has now;
// an allocation past it fails, as it would with no memory left. Not under
// the address sanitizer, which hangs when its own allocations fail, nor
// under valgrind, whose memory would count.
void LimitAddressSpace(long long budget) {
  if (budget <= 0 || qumo::common::UnderMemoryChecker()) return;
  long pages = 0;
  FILE* statm = fopen("/proc/self/statm", "re");
  if (statm == nullptr) return;
  const bool read = fscanf(statm, "%ld", &pages) == 1;
  fclose(statm);
  if (!read) return;
  const rlim_t limit =
      static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
      static_cast<rlim_t>(budget);
  const struct rlimit bound = {limit, limit};
  setrlimit(RLIMIT_AS, &bound);
}

// Standard input and output on /dev/null, so that the guard holds none of
// the web server's pipes.
void LeaveStandardStreams() {
  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return;
  dup2(null_fd, STDIN_FILENO);
  dup2(null_fd, STDOUT_FILENO);
  close(null_fd);
}

// The guard's life, once it has started the worker: it waits for the
// worker and ends with its status. Asked to end, by the host or by the
// host's end (its parent-death signal), it kills the worker first; when the
// host is gone, or the worker ended by a signal, it removes what the
// worker left, since nobody else will.
[[noreturn]] void Guard(const WatchedSignals& signals, pid_t host, pid_t worker,
                        const std::string& what) {
  LeaveStandardStreams();
  for (;;) {
    const int result = ReapIfEnded(worker, false);
    if (result > 128) {
      const int removed = RemoveLeftovers();
      syslog(LOG_ERR,
             "%s: its worker ended by signal %d, %d temporary file%s removed",
             what.c_str(), result - 128, removed, removed == 1 ? "" : "s");
      _exit(1);
    }
    if (result >= 0) _exit(result);
    pollfd wait = {signals.fd(), POLLIN, 0};
    if (poll(&wait, 1, -1) <= 0) continue;
    const int signal = signals.Read();
    if (signal == 0 || signal == SIGCHLD) continue;
    kill(worker, SIGKILL);
    ReapIfEnded(worker, true);
    if (getppid() != host) {
      LogStopped(what + " lost its host");
    }
    _exit(1);
  }
}

// The host's wait for the guard, which relays the worker's status.
int AwaitGuard(const WatchedSignals& signals, const RequestBounds& bounds,
               pid_t guard, const std::string& what) {
  ClientConnection client = ClientConnection::FromCgiEnvironment();
  const long deadline = NowMs() + bounds.time_limit_ms;
  std::string stopped;
  int output = STDOUT_FILENO;
  while (stopped.empty()) {
    const int result = ReapIfEnded(guard, false);
    if (result >= 0) return result;
    const long left = deadline - NowMs();
    if (left <= 0) {
      stopped = what + " ran past the time limit of " +
                std::to_string(bounds.time_limit_ms) + " ms";
      break;
    }
    if (!client.StillConnected()) {
      stopped = what + " lost its client";
      break;
    }
    const long wait_ms =
        client.watched() && left > kClientCheckMs ? kClientCheckMs : left;
    // A reader of standard output that is gone shows as an error on it.
    pollfd waits[2] = {{signals.fd(), POLLIN, 0}, {output, 0, 0}};
    if (poll(waits, 2,
             wait_ms > INT_MAX ? INT_MAX : static_cast<int>(wait_ms)) <= 0) {
      continue;
    }
    if ((waits[1].revents & (POLLERR | POLLHUP)) != 0) {
      stopped = what + " lost the reader of its answer";
      break;
    }
    // A standard output that is not open cannot be watched.
    if ((waits[1].revents & POLLNVAL) != 0) output = -1;
    if ((waits[0].revents & POLLIN) == 0) continue;
    const int signal = signals.Read();
    if (signal != 0 && signal != SIGCHLD) {
      stopped = what + " was asked to end by signal " + std::to_string(signal);
    }
  }
  kill(guard, SIGTERM);
  ReapIfEnded(guard, true);
  LogStopped(stopped);
  return 1;
}

}  // namespace

int RunInWorker(const RequestBounds& bounds, int turn_fd,
                const std::string& what, const std::function<int()>& serve) {
  WatchedSignals signals;
  fflush(stdout);
  const pid_t host = getpid();
  const pid_t guard = signals.fd() < 0 ? -1 : fork();
  if (guard < 0) {
    syslog(LOG_WARNING, "%s: no worker process (%m), served without bounds",
           what.c_str());
    signals.Restore();
    return serve();
  }
  if (guard > 0) {
    const int result = AwaitGuard(signals, bounds, guard, what);
    if (result != kNoWorker) return result;
    signals.Restore();
    return serve();
  }
  // The guard: its parent-death signal is one it watches, and stays armed
  // since its ids never change.
  if (turn_fd >= 0) close(turn_fd);
  prctl(PR_SET_PDEATHSIG, SIGHUP);
  if (getppid() != host) _exit(1);
  const pid_t worker = fork();
  if (worker < 0) {
    syslog(LOG_WARNING, "%s: no worker process (%m), served without bounds",
           what.c_str());
    _exit(kNoWorker);
  }
  if (worker > 0) Guard(signals, host, worker, what);
  // The worker: a guard killed outright takes its worker along, until the
  // first change of ids clears that; then the host's stop still reaches it.
  const pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(1);
  signals.Restore();
  LimitAddressSpace(bounds.memory_budget);
  return serve();
}

}  // namespace qumo::webapi
