// The programs qumo-serve runs, and waiting for them without missing a
// signal: SIGHUP, SIGINT and SIGTERM stay blocked in qumo-serve and are
// read from a descriptor, so that every wait also ends on a signal.
#ifndef QUMO_STANDIN_SERVE_PROCESSES_H_
#define QUMO_STANDIN_SERVE_PROCESSES_H_

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace qumo::serve {

// SIGHUP, SIGINT and SIGTERM, blocked while it lives and read from fd().
class SignalWatch {
 public:
  SignalWatch();
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  int fd() const { return fd_; }
  // The signal that arrived, or 0 when none is pending.
  int Take() const;

 private:
  int fd_ = -1;
};

// The environment of this process with |set| (NAME to value) and without
// the names in |unset|.
std::vector<std::string> EnvironmentWith(
    const std::map<std::string, std::string>& set,
    const std::vector<std::string>& unset);

// A program started; its pidfd names it for good.
struct Child {
  pid_t pid = -1;
  int pidfd = -1;
};

// Starts |argv| (argv[0] a path, or a name looked up in PATH) with |env|,
// the three signals back at their defaults and unblocked, its standard
// output to |stdout_fd| unless that is -1. pid -1 (errno set) when it
// cannot be started.
Child StartProgram(const std::vector<std::string>& argv,
                   const std::vector<std::string>& env, int stdout_fd);

// The pidfd of the running process |pid|, -1 when it is gone.
int OpenProcess(pid_t pid);

enum class Event { kSignal, kEnded, kTimeout };

// Waits until a signal arrives (|signal| set), the process of |pidfd| ends
// (|pidfd| -1: never) or |timeout_ms| pass (-1: no bound).
Event WaitForEvent(const SignalWatch& signals, int pidfd, int timeout_ms,
                   int* signal);

// Reaps the child |child| (blocking) and closes its pidfd: its exit status,
// or 128 plus the signal that ended it.
int Reap(Child* child);

// Until the process of |pidfd| (not a child) is gone or |timeout_ms|
// passed; whether it is gone.
bool WaitGone(int pidfd, int timeout_ms);

// The arguments of the process |pid| as /proc shows them; empty when it
// is gone.
std::vector<std::string> CommandLineOf(pid_t pid);

// Runs |task| in a child process with the ids of |uid| and |gid| and
// no supplementary groups; whether it returned true there.
bool RunAsAccount(uid_t uid, gid_t gid, bool (*task)(const std::string&),
                  const std::string& argument);

}  // namespace qumo::serve

#endif  // QUMO_STANDIN_SERVE_PROCESSES_H_
