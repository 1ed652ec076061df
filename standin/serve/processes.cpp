/*
 * Starts programs and waits on descriptors: signals arrive on a signalfd and the end of a process
 * on its pidfd, so one poll covers both. A SignalWatch has to exist first, since it blocks the
 * signals WaitForEvent reads, and StartProgram undoes that blocking for the program it starts. The
 * pidfd in the returned Child serves WaitForEvent; Reap then collects the status and closes it. A
 * process that is not a child goes through OpenProcess and WaitGone instead, as waitpid works on
 * children only.
 */
#include "processes.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>

extern char** environ;

namespace qumo::serve {
namespace {

sigset_t WatchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// The pointers lead into the strings of |texts|, which must outlive them and stay unchanged. The
// closing null marks the end of the array for exec.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// glibc 2.36 declares pidfd_open without C linkage for C++.
int PidfdOpen(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

}  // namespace

SignalWatch::SignalWatch() {
  const sigset_t set = WatchedSignals();
  // Blocking comes before signalfd: a blocked signal stays pending until it is read, while an
  // unblocked one would still take its normal action.
  sigprocmask(SIG_BLOCK, &set, nullptr);
  fd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

SignalWatch::~SignalWatch() {
  if (fd_ >= 0) close(fd_);
  const sigset_t set = WatchedSignals();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

int SignalWatch::Take() const {
  struct signalfd_siginfo info;
  // The descriptor is non-blocking, so with nothing pending read fails at once and the answer is
  // 0.
  if (read(fd_, &info, sizeof(info)) != sizeof(info)) return 0;
  return static_cast<int>(info.ssi_signo);
}

std::vector<std::string> EnvironmentWith(
    const std::map<std::string, std::string>& set,
    const std::vector<std::string>& unset) {
  std::set<std::string> dropped(unset.begin(), unset.end());
  // Names about to be set are dropped from the inherited entries too, so none appears twice; a
  // name in both |set| and |unset| ends up set.
  for (const auto& [name, value] : set) dropped.insert(name);
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (dropped.count(text.substr(0, text.find('='))) == 0) {
      env.push_back(text);
    }
  }
  for (const auto& [name, value] : set) env.push_back(name + "=" + value);
  return env;
}

Child StartProgram(const std::vector<std::string>& argv,
                   const std::vector<std::string>& env, int stdout_fd) {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  const sigset_t defaults = WatchedSignals();
  // The signal mask survives exec, so without this empty one the program would start with SIGTERM
  // blocked.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  }
  std::vector<std::string> args = argv;
  std::vector<std::string> environment = env;
  std::vector<char*> arg_pointers = Pointers(args);
  std::vector<char*> env_pointers = Pointers(environment);
  Child child;
  const int started =
      posix_spawnp(&child.pid, arg_pointers[0], &actions, &attributes,
                   arg_pointers.data(), env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawnp returns its error number instead of setting errno, so it is copied there for the
  // caller.
  if (started != 0) {
    errno = started;
    child.pid = -1;
    return child;
  }
  child.pidfd = PidfdOpen(child.pid);
  return child;
}

int OpenProcess(pid_t pid) { return PidfdOpen(pid); }

Event WaitForEvent(const SignalWatch& signals, int pidfd, int timeout_ms,
                   int* signal) {
  for (;;) {
    struct pollfd fds[2] = {{signals.fd(), POLLIN, 0}, {pidfd, POLLIN, 0}};
    const int ready = poll(fds, pidfd >= 0 ? 2 : 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return Event::kTimeout;
    // The signal is looked at first: when both are ready the caller gets kSignal, and the pidfd
    // stays readable, so a later call still reports kEnded.
    if ((fds[0].revents & POLLIN) != 0) {
      *signal = signals.Take();
      if (*signal != 0) return Event::kSignal;
    }
    if (pidfd >= 0 && fds[1].revents != 0) return Event::kEnded;
  }
}

int Reap(Child* child) {
  int status = 0;
  while (waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (child->pidfd >= 0) close(child->pidfd);
  child->pidfd = -1;
  child->pid = -1;
  // Follows the shell's convention: a child ended by SIGTERM (15) gives 143.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

bool WaitGone(int pidfd, int timeout_ms) {
  struct pollfd fd = {pidfd, POLLIN, 0};
  for (;;) {
    const int ready = poll(&fd, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

std::vector<std::string> CommandLineOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline",
                     std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)),
                         std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    args.push_back(text.substr(start, end - start));
    // Each argument ends in a NUL. For "ls" and "-l" (6 bytes) the starts are 0 and 3, and 6 ends
    // the loop; an empty argument is kept as an empty string.
    start = end + 1;
  }
  return args;
}

bool RunAsAccount(uid_t uid, gid_t gid, bool (*task)(const std::string&),
                  const std::string& argument) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // The uid goes last, because without root's privileges the groups and gid could no longer be
    // changed. Any failure exits before |task| runs.
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
        setresuid(uid, uid, uid) != 0) {
      _exit(2);
    }
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be written a second time.
    _exit(task(argument) ? 0 : 1);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace qumo::serve
