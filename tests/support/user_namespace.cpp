/*
 * Gives a process uid and gid 0, by moving it into a new user namespace unless it is already root.
 * The subordinate ranges and the thread count are checked first, so that a refusal there leaves
 * the process as it was. Then a forked helper waits on one pipe until the process has unshared,
 * runs the mapping programs on it from outside, and answers on a second pipe. The outcome is kept
 * in statics for later callers.
 */
#include "tests/support/user_namespace.h"

#include <dirent.h>
#include <errno.h>
#include <pwd.h>
#include <sched.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

extern char** environ;

namespace qumo::test {
namespace {

// Ids 1 to 65535 inside: nobody's 65534 among them.
constexpr unsigned long kIds = 65535;

// The start of the first range of at least kIds ids that |file| gives the
// account |name| (or its number |id|).
bool SubordinateStart(const char* file, const std::string& name,
                      unsigned long id, unsigned long* start,
                      std::string* why) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string owner, first, count;
    if (!std::getline(fields, owner, ':') ||
        !std::getline(fields, first, ':') || !std::getline(fields, count)) {
      continue;
    }
    // One line must hold the whole range: "alice:100000:65536" yields 100000, while smaller ranges
    // are passed over, not added together.
    if ((owner == name || owner == std::to_string(id)) &&
        strtoul(count.c_str(), nullptr, 10) >= kIds) {
      *start = strtoul(first.c_str(), nullptr, 10);
      return true;
    }
  }
  *why = std::string(file) + " gives " + name + " no range of " +
         std::to_string(kIds) + " subordinate ids";
  return false;
}

int ThreadCount() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(tasks);
  return count;
}

// The exit status of |args| run as a program, found on PATH; -1 when it
// could not run or did not exit.
int RunProgram(std::vector<std::string> args) {
  std::vector<char*> argv;
  // The pointers borrow the strings' own buffers, so args must stay unchanged until the spawn.
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) !=
      0) {
    return -1;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool EnterNamespace(std::string* why) {
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  const passwd* account = getpwuid(uid);
  const std::string name = account != nullptr ? account->pw_name : "";
  unsigned long uid_start = 0;
  unsigned long gid_start = 0;
  // Both files are keyed by the user, so the group lookup takes uid as well.
  if (!SubordinateStart("/etc/subuid", name, uid, &uid_start, why) ||
      !SubordinateStart("/etc/subgid", name, uid, &gid_start, why)) {
    return false;
  }
  // Linux refuses CLONE_NEWUSER to a multithreaded process. An uncountable -1 is refused here too.
  if (ThreadCount() != 1) {
    *why = "the test process runs more than one thread";
    return false;
  }
  // The map is written from outside the namespace, by a helper that was
  // forked before it: newuidmap and newgidmap, which may hand out the
  // subordinate ids.
  int go[2];
  int done[2];
  if (pipe(go) != 0 || pipe(done) != 0) {
    *why = std::string("pipe: ") + strerror(errno);
    return false;
  }
  const pid_t process = getpid();
  const pid_t helper = fork();
  if (helper < 0) {
    *why = std::string("fork: ") + strerror(errno);
    return false;
  }
  if (helper == 0) {
    // With this copy open, the read below would never see end of file if the parent died before
    // writing.
    close(go[1]);
    close(done[0]);
    char entered = 0;
    char result = 'n';
    if (read(go[0], &entered, 1) == 1 && entered == 'y') {
      const std::string pid = std::to_string(process);
      // With uid 1000 and uid_start 100000, inside id 0 is 1000 outside, and 1 to 65535 are 100000
      // to 165534.
      const bool mapped =
          RunProgram({"newuidmap", pid, "0", std::to_string(uid), "1", "1",
                      std::to_string(uid_start), std::to_string(kIds)}) == 0 &&
          RunProgram({"newgidmap", pid, "0", std::to_string(gid), "1", "1",
                      std::to_string(gid_start), std::to_string(kIds)}) == 0;
      result = mapped ? 'y' : 'n';
    }
    if (write(done[1], &result, 1) != 1) _exit(1);
    // _exit skips the exit handlers and stdio buffers inherited from the test process.
    _exit(0);
  }
  close(go[0]);
  close(done[1]);
  const bool entered = unshare(CLONE_NEWUSER) == 0;
  // Saved at once, since the calls below may overwrite errno.
  const int unshare_error = errno;
  const char signal = entered ? 'y' : 'n';
  char result = 'n';
  const bool told = write(go[1], &signal, 1) == 1;
  close(go[1]);
  // Blocks until the helper has finished mapping; the ids are not usable earlier.
  const bool heard = told && read(done[0], &result, 1) == 1;
  close(done[0]);
  int status = 0;
  waitpid(helper, &status, 0);
  // Tested before the helper's answer, which is also 'n' when unshare failed.
  if (!entered) {
    *why = std::string("the kernel allows no user namespace here: ") +
           strerror(unshare_error);
    return false;
  }
  if (!heard || result != 'y') {
    *why =
        "newuidmap or newgidmap (Debian's uidmap) could not map the "
        "subordinate ids into a user namespace";
    return false;
  }
  if (getuid() != 0 || geteuid() != 0 || getgid() != 0 || getegid() != 0) {
    *why = "the user namespace did not make the process root";
    return false;
  }
  return true;
}

}  // namespace

bool RunAsRoot(std::string* why) {
  static std::string reason;
  // The static's initializer runs once, so a failure is also final, and its reason is copied out
  // on each call.
  static const bool root = [] {
    if (getuid() == 0 && geteuid() == 0) return true;
    return EnterNamespace(&reason);
  }();
  if (!root) *why = reason;
  return root;
}

}  // namespace qumo::test
