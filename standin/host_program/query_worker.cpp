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
#include <sys/sendfile.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "client_connection.h"
#include "download_spool.h"
#include "memory_checker.h"
#include "monotonic_clock.h"
#include "privileges.h"
#include "qumo_appliance.h"

namespace qumo::webapi {

namespace {

// How often a worker without a pidfd of its guard looks whether it has one
// still.
constexpr useconds_t kParentCheckUs = 100 * 1000;

using qumo::common::NowMs;

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};
// How often the host asks whether the client is still there.
constexpr long kClientCheckMs = 200;
// The guard's exit status when it could start no worker, and when its
// worker was killed (it logged why).
constexpr int kNoWorker = 125;
constexpr int kWorkerKilled = 124;
// The most of the answer sent in one call.
constexpr size_t kSendBlock = 1 << 20;
// The block in which the worker writes its answer file: a write into a
// file costs about the same for 4 KiB, stdio's own block, as for 256 KiB.
constexpr size_t kAnswerFileBlock = 256 * 1024;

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
      _exit(kWorkerKilled);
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

// Kills and reaps the processes that the host adopted, as their reaper,
// when their guard died: the worker.
void EndAdoptedWorkers() {
  const std::string path =
      "/proc/self/task/" + std::to_string(getpid()) + "/children";
  for (;;) {
    FILE* file = fopen(path.c_str(), "re");
    if (file == nullptr) break;
    int killed = 0;
    int child = 0;
    while (fscanf(file, "%d", &child) == 1) {
      if (kill(child, SIGKILL) == 0) ++killed;
    }
    fclose(file);
    if (killed == 0) break;
    while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
  }
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

// The host's wait for the guard, which relays the worker's status; -1 when
// the work was stopped or its guard was killed (the reason logged).
int AwaitGuard(const WatchedSignals& signals, const RequestBounds& bounds,
               ClientConnection& client, pid_t guard, const std::string& what) {
  const long deadline = NowMs() + bounds.time_limit_ms;
  std::string stopped;
  int output = STDOUT_FILENO;
  while (stopped.empty()) {
    const int result = ReapIfEnded(guard, false);
    if (result > 128) {
      // Its worker came to the host, which ends it.
      EndAdoptedWorkers();
      LogStopped(what + " lost its guard (signal " +
                 std::to_string(result - 128) + ")");
      return -1;
    }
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
  return -1;
}

// While it lives, standard output is written in blocks of |size| bytes
// (stdio's own, when no such buffer can be had); then, flushed, it is left
// unbuffered.
class StandardOutputBlocks {
 public:
  explicit StandardOutputBlocks(size_t size)
      : buffer_(new (std::nothrow) char[size]) {
    if (buffer_ != nullptr) setvbuf(stdout, buffer_.get(), _IOFBF, size);
  }
  ~StandardOutputBlocks() {
    if (buffer_ == nullptr) return;
    fflush(stdout);
    setvbuf(stdout, nullptr, _IONBF, 0);
  }
  StandardOutputBlocks(const StandardOutputBlocks&) = delete;
  StandardOutputBlocks& operator=(const StandardOutputBlocks&) = delete;

 private:
  std::unique_ptr<char[]> buffer_;
};

// Ends this process, at once, when process |parent| ends: the worker's own
// watch on its guard, since the parent-death signal does not survive the
// worker's changes of ids. A thread waits on the parent's pidfd.
void EndWithParent(pid_t parent) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, parent, 0));
  if (getppid() != parent) _exit(1);
  if (fd < 0) {
    // Where the kernel (or a tracer such as valgrind) offers no pidfd, the
    // worker sees its guard go when it is given another parent.
    std::thread([parent] {
      while (getppid() == parent) usleep(kParentCheckUs);
      kill(getpid(), SIGKILL);
    }).detach();
    return;
  }
  std::thread([fd] {
    pollfd ended = {fd, POLLIN, 0};
    while (poll(&ended, 1, -1) < 0 && errno == EINTR) {
    }
    if ((ended.revents & POLLIN) != 0) kill(getpid(), SIGKILL);
  }).detach();
}

// Whether |fd| is a pipe or a socket, whose writes can wait without
// blocking; other outputs (a terminal, a file) are written as they come.
bool CanWaitOn(int fd) {
  struct stat status;
  return fstat(fd, &status) == 0 &&
         (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
}

// Sends the worker's answer, |answer|, to standard output: outside the
// turn, so that a client that reads slowly delays nobody else. |header|
// goes first, then the file from |from|. A stop signal, the client's
// leaving or a failed write before the last byte ends it with 1 and a line
// saying how much went out; once every byte has gone out, nothing that
// follows (the web server ends its CGI program once the length is through)
// makes it a failure: |status|.
int SendAnswer(const WatchedSignals& signals, ClientConnection& client,
               int answer, const std::string& header, off_t from, int status,
               const std::string& what) {
  struct stat file;
  const off_t head = static_cast<off_t>(header.size());
  const off_t size =
      fstat(answer, &file) == 0 ? head + file.st_size - from : -1;
  off_t sent = 0;
  std::string failure;
  if (size < 0) failure = std::string("cannot read it: ") + strerror(errno);
  // A reader that is gone is an error on the write, not a signal.
  signal(SIGPIPE, SIG_IGN);
  const int flags = fcntl(STDOUT_FILENO, F_GETFL);
  const bool waits = flags >= 0 && CanWaitOn(STDOUT_FILENO) &&
                     fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK) == 0;
  std::vector<char> buffer;
  while (failure.empty() && sent < size) {
    ssize_t n = 0;
    if (sent < head) {
      n = write(STDOUT_FILENO, header.data() + sent,
                static_cast<size_t>(head - sent));
    } else {
      const size_t block = static_cast<size_t>(
          std::min(static_cast<off_t>(kSendBlock), size - sent));
      const off_t at = from + sent - head;
      off_t offset = at;
      n = sendfile(STDOUT_FILENO, answer, &offset, block);
      if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
        // An output that sendfile cannot write to: through a buffer.
        buffer.resize(64 * 1024);
        n = pread(answer, buffer.data(), std::min(block, buffer.size()), at);
        if (n > 0)
          n = write(STDOUT_FILENO, buffer.data(), static_cast<size_t>(n));
      }
    }
    if (n > 0) {
      sent += n;
      continue;
    }
    if (n == 0) {
      failure = "its file ended early";
    } else if (errno == EINTR) {
      continue;
    } else if (errno != EAGAIN) {
      failure = errno == EPIPE
                    ? "it lost the reader of its answer"
                    : std::string("cannot write it: ") + strerror(errno);
    }
    if (!failure.empty()) break;
    pollfd ready[2] = {{signals.fd(), POLLIN, 0}, {STDOUT_FILENO, POLLOUT, 0}};
    poll(ready, 2, client.watched() ? static_cast<int>(kClientCheckMs) : -1);
    if ((ready[0].revents & POLLIN) != 0) {
      const int stop = signals.Read();
      if (stop != 0 && stop != SIGCHLD) {
        failure = "it was asked to end by signal " + std::to_string(stop);
      }
    }
    if (failure.empty() && !client.StillConnected()) {
      failure = "it lost its client";
    }
  }
  if (waits) fcntl(STDOUT_FILENO, F_SETFL, flags);
  close(answer);
  if (!failure.empty()) {
    syslog(LOG_ERR,
           "the answer of %s was not sent whole, %lld of %lld bytes: %s",
           what.c_str(), static_cast<long long>(sent),
           static_cast<long long>(size), failure.c_str());
    return 1;
  }
  // Whatever asks the host to end now finds its answer whole.
  for (const int stop : kStopSignals) signal(stop, SIG_IGN);
  return status;
}

// Sends the answer file of a worker that ended with |status|: under CGI
// (|cgi|) only what the worker said it holds (query_worker.h), otherwise
// as written.
int SendWorkerAnswer(const WatchedSignals& signals, ClientConnection& client,
                     int answer, int status, bool cgi,
                     const std::string& what) {
  if (!cgi) return SendAnswer(signals, client, answer, "", 0, status, what);
  if (status == kCgiAnswerWritten) {
    return SendAnswer(signals, client, answer, "", 0, 0, what);
  }
  std::string error = "its worker ended with status " + std::to_string(status) +
                      " before it had answered";
  CgiDownload download;
  if (status == kCgiDownloadWritten &&
      ReadCgiDownload(answer, &download, &error)) {
    return SendAnswer(signals, client, answer, download.header, download.body,
                      0, what);
  }
  close(answer);
  // A worker that failed has said why.
  if (status == 1) return 1;
  syslog(LOG_ERR, "the %s of %s was not sent: %s",
         status == kCgiDownloadWritten ? "download" : "answer", what.c_str(),
         error.c_str());
  return 1;
}

}  // namespace

int RunInWorker(const RequestBounds& bounds, const std::string& what, bool cgi,
                const std::function<int(AnswerOutput)>& serve,
                const std::function<void()>& release_turn) {
  WatchedSignals signals;
  fflush(stdout);
  // The worker writes its answer here, for the host to send once the work
  // is done and its turn given back.
  std::string spool_error;
  const int answer = OpenSpoolFile(&spool_error);
  if (answer < 0) {
    syslog(LOG_WARNING,
           "%s: its answer is written straight to standard output, its turn "
           "held while it is read: %s",
           what.c_str(), spool_error.c_str());
  }
  ClientConnection client = ClientConnection::FromCgiEnvironment();
  const pid_t host = getpid();
  // A worker whose guard dies comes to the host, which ends it.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  const pid_t guard = signals.fd() < 0 ? -1 : fork();
  if (guard < 0) {
    syslog(LOG_WARNING, "%s: no worker process (%m), served without bounds",
           what.c_str());
    if (answer >= 0) close(answer);
    signals.Restore();
    return serve(AnswerOutput::kStandardOutput);
  }
  if (guard > 0) {
    const int result = AwaitGuard(signals, bounds, client, guard, what);
    if (result == kNoWorker) {
      if (answer >= 0) close(answer);
      signals.Restore();
      return serve(AnswerOutput::kStandardOutput);
    }
    release_turn();
    if (result < 0 || result == kWorkerKilled) {
      if (answer >= 0) close(answer);
      return 1;
    }
    if (answer < 0) return result;
    return SendWorkerAnswer(signals, client, answer, result, cgi, what);
  }
  // The guard: its parent-death signal is one it watches, and stays armed
  // since its ids never change.
  release_turn();
  prctl(PR_SET_PDEATHSIG, SIGHUP);
  if (getppid() != host) _exit(1);
  const pid_t worker = fork();
  if (worker < 0) {
    syslog(LOG_WARNING, "%s: no worker process (%m), served without bounds",
           what.c_str());
    _exit(kNoWorker);
  }
  if (worker > 0) {
    if (answer >= 0) close(answer);
    Guard(signals, host, worker, what);
  }
  // The worker: it ends with its guard, which ends with the host.
  const pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(1);
  EndWithParent(parent);
  if (answer >= 0) {
    dup2(answer, STDOUT_FILENO);
    close(answer);
  }
  signals.Restore();
  LimitAddressSpace(bounds.memory_budget);
  if (answer < 0) return serve(AnswerOutput::kStandardOutput);
  const StandardOutputBlocks blocks(kAnswerFileBlock);
  return serve(AnswerOutput::kAnswerFile);
}

}  // namespace qumo::webapi
