#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "error_state.h"
#include "export.h"
#include "fault_switch.h"
#include "nubc.h"
#include "qumo_appliance.h"
#include "state_root.h"

extern char** environ;

namespace {

// What the detached child keeps of its caller's environment: the stand-in's
// own variables (QUMO_*: its switches and test hooks) and the zone its
// times are in. Everything else, a web server's CGI variables (cookies,
// credentials, the client's address) among it, stays with the caller.
constexpr char kOwnPrefix[] = "QUMO_";
constexpr char kZone[] = "TZ";

using Environment = std::vector<std::pair<std::string, std::string>>;

// The child's environment, made before forking: the kept variables, with
// the state root as the caller finds it now, so that the child needs none
// of what the caller found it from (HOME, XDG_STATE_HOME).
Environment ChildEnvironment() {
  Environment kept = {{"QUMO_ROOT", qumo::system::StateRoot()}};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const size_t equals = text.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = text.substr(0, equals);
    if (name == "QUMO_ROOT") continue;
    if (name == kZone ||
        name.compare(0, sizeof(kOwnPrefix) - 1, kOwnPrefix) == 0) {
      kept.emplace_back(name, text.substr(equals + 1));
    }
  }
  return kept;
}

// Fields 50 and 51 of /proc/self/stat: where the environment the process
// started with lies in its memory. False when it cannot be read.
bool StartingEnvironmentBlock(char** start, char** end) {
  const int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[2048] = {};
  const ssize_t n = read(fd, text, sizeof(text) - 1);
  close(fd);
  if (n <= 0) return false;
  // The command name, field 2, is in parentheses and may hold anything.
  const char* at = strrchr(text, ')');
  for (int field = 2; at != nullptr && field < 50; ++field) {
    at = strchr(at + 1, ' ');
  }
  unsigned long first = 0;
  unsigned long last = 0;
  if (at == nullptr || sscanf(at, " %lu %lu", &first, &last) != 2 ||
      first == 0 || last <= first) {
    return false;
  }
  *start = reinterpret_cast<char*>(first);
  *end = reinterpret_cast<char*>(last);
  return true;
}

// Makes |kept| the whole environment, and wipes the environment the process
// started with from its memory (which /proc/PID/environ shows), so that no
// secret of the caller's lingers there. Only texts that lie in that block
// are wiped: a variable set later may be anyone's memory, and under a
// memory checker the block /proc names is the checker's own.
void ReplaceEnvironment(const Environment& kept) {
  char* start = nullptr;
  char* end = nullptr;
  std::vector<char*> started;
  if (StartingEnvironmentBlock(&start, &end)) {
    for (char** entry = environ; entry != nullptr && *entry != nullptr;
         ++entry) {
      if (*entry >= start && *entry < end) started.push_back(*entry);
    }
  }
  clearenv();
  for (const auto& [name, value] : kept) {
    setenv(name.c_str(), value.c_str(), 1);
  }
  for (char* text : started) {
    explicit_bzero(text, strnlen(text, static_cast<size_t>(end - text)));
  }
}

// Where the detached child's standard error goes: the file named by
// QUMO_CHILD_STDERR (a test hook), else |null_fd| itself. -1 on failure.
int OpenChildStderr(int null_fd) {
  const char* file = getenv("QUMO_CHILD_STDERR");
  if (file == nullptr || *file == '\0') return null_fd;
  return open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

// Closes every descriptor from |first| on.
void CloseDescriptorsFrom(int first) {
  if (close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return;
  const long limit = sysconf(_SC_OPEN_MAX);
  for (long fd = first; fd < (limit > 0 ? limit : 1024); ++fd) {
    close(static_cast<int>(fd));
  }
}

// In the detached child, first thing: standard streams that hold no pipe or
// terminal of the caller open, and no other descriptor of the caller's
// (a web server's socket or the CGI's output among them, which would keep
// the caller's answer open), then a session of its own.
void DetachStandardStreams(int null_fd, int stderr_fd) {
  dup2(null_fd, STDIN_FILENO);
  dup2(null_fd, STDOUT_FILENO);
  dup2(stderr_fd, STDERR_FILENO);
  CloseDescriptorsFrom(STDERR_FILENO + 1);
  setsid();
}

void CloseStreams(int null_fd, int stderr_fd) {
  if (stderr_fd != null_fd) close(stderr_fd);
  close(null_fd);
}

// The intermediate child's status: 0 when it started the detached child.
int WaitForIntermediate(pid_t intermediate) {
  int status = 0;
  while (waitpid(intermediate, &status, 0) < 0) {
    // With SIGCHLD ignored the kernel reaps it; the start cannot be checked.
    if (errno == ECHILD) return 0;
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

QUMO_EXPORT int NUBCProcForkChildNoWait(void) {
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  // Opened before forking, so that a failure is reported to the caller.
  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) {
    QUMO_RECORD_FAILURE(QUMO_ERR_IO);
    return -1;
  }
  const int stderr_fd = OpenChildStderr(null_fd);
  if (stderr_fd < 0) {
    close(null_fd);
    QUMO_RECORD_FAILURE(QUMO_ERR_IO);
    return -1;
  }
  const Environment environment = ChildEnvironment();
  const pid_t intermediate = fork();
  if (intermediate < 0) {
    CloseStreams(null_fd, stderr_fd);
    QUMO_RECORD_FAILURE(QUMO_ERR_PROCESS);
    return -1;
  }
  if (intermediate == 0) {
    // The intermediate child ends at once, so that the detached child is
    // adopted by init and never becomes the caller's zombie.
    const pid_t detached = fork();
    if (detached < 0) _exit(1);
    if (detached > 0) _exit(0);
    DetachStandardStreams(null_fd, stderr_fd);
    ReplaceEnvironment(environment);
    return 0;
  }
  CloseStreams(null_fd, stderr_fd);
  if (WaitForIntermediate(intermediate) != 0) {
    QUMO_RECORD_FAILURE(QUMO_ERR_PROCESS);
    return -1;
  }
  return 1;
}
