#include "tests/support/hostile_account.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace qumo::test {
namespace {

// Gives up root for nobody's ids, real, effective and saved alike.
bool BecomeNobody() {
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) return false;
  const gid_t gid = nobody->pw_gid;
  const uid_t uid = nobody->pw_uid;
  // The order matters: once the user id is given up, the process may no longer change its groups.
  // Setting the saved ids too leaves no way back to root.
  return setgroups(1, &gid) == 0 && setresgid(gid, gid, gid) == 0 &&
         setresuid(uid, uid, uid) == 0 && geteuid() == uid;
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof(buffer))) > 0) {
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// Forks a child that becomes nobody, runs |attack|, writes its text to
// |report_fd| and closes it, then waits until |wait_fd| ends (when given)
// before it exits.
pid_t StartAttack(const std::function<std::string()>& attack, int report[2],
                  int wait[2]) {
  const pid_t child = fork();
  // Only the parent, or a failed fork, returns from here; the child leaves through _exit below.
  if (child != 0) return child;
  close(report[0]);
  // The child's own copy of the write end would keep its read below from ever seeing the end.
  if (wait != nullptr) close(wait[1]);
  const std::string text = BecomeNobody() ? attack() : "child failed";
  const ssize_t ignored = write(report[1], text.data(), text.size());
  (void)ignored;
  // Ends the parent's ReadAll while this process lives on, still holding what the attack opened.
  close(report[1]);
  if (wait != nullptr) {
    char byte;
    while (read(wait[0], &byte, 1) > 0) {
    }
  }
  _exit(0);
}

bool EndedNormally(pid_t child) {
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

}  // namespace

std::string WhyNoHostileAccount() {
  if (geteuid() != 0) return "acting as another account needs root";
  if (getpwnam("nobody") == nullptr) return "there is no account nobody";
  return "";
}

std::string AsNobody(const std::function<std::string()>& attack) {
  int report[2];
  if (pipe(report) != 0) return "child failed";
  const pid_t child = StartAttack(attack, report, nullptr);
  // Without this the read would never end, as the parent itself would still count as a writer.
  close(report[1]);
  std::string text = child < 0 ? "" : ReadAll(report[0]);
  close(report[0]);
  if (child < 0 || !EndedNormally(child)) return "child failed";
  return text;
}

NobodyHolding::NobodyHolding(const std::function<std::string()>& attack) {
  int report[2];
  int wait[2];
  if (pipe(report) != 0) return;
  if (pipe(wait) != 0) {
    close(report[0]);
    close(report[1]);
    return;
  }
  child_ = StartAttack(attack, report, wait);
  close(report[1]);
  close(wait[0]);
  release_ = wait[1];
  // The report comes once the attack has run: what it holds is held now.
  report_ = child_ < 0 ? "child failed" : ReadAll(report[0]);
  close(report[0]);
}

NobodyHolding::~NobodyHolding() {
  // Closing the write end lets the child's read return 0 and the child exit. It must precede the
  // wait, which would otherwise block.
  if (release_ >= 0) close(release_);
  if (child_ > 0) EndedNormally(child_);
}

std::map<std::string, std::string> TreeSnapshot(const std::string& directory) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> entries;
  std::error_code error;
  // An error ends the walk and leaves the entries gathered so far.
  for (fs::recursive_directory_iterator it(directory, error), end;
       !error && it != end; it.increment(error)) {
    struct stat status;
    // A symbolic link is recorded as itself, not as its target; an entry that cannot be examined
    // is left out.
    if (lstat(it->path().c_str(), &status) != 0) continue;
    entries[fs::relative(it->path(), directory).string()] =
        std::to_string(status.st_mode) + " " + std::to_string(status.st_uid) +
        ":" + std::to_string(status.st_gid) + " " +
        std::to_string(status.st_size) + " " +
        std::to_string(status.st_mtim.tv_sec) + "." +
        std::to_string(status.st_mtim.tv_nsec);
  }
  return entries;
}

}  // namespace qumo::test
