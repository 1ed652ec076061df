#include "tests/support/held_step.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/wait.h"

namespace qumo::test {

HeldStep::HeldStep(const std::string& step,
                   const std::function<std::string()>& body) {
  const char* tmp = getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/qumo-held-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) return;
  directory_ = pattern;
  file_ = directory_ + "/held";
  int fds[2];
  if (pipe(fds) != 0) return;
  child_ = fork();
  if (child_ == 0) {
    close(fds[0]);
    setenv("QUMO_STALL", (step + "=" + file_).c_str(), 1);
    const std::string report = body();
    const ssize_t ignored = write(fds[1], report.data(), report.size());
    (void)ignored;
    _exit(0);
  }
  close(fds[1]);
  report_ = fds[0];
  if (child_ < 0) return;
  WaitUntil([this] {
    held_ = access(file_.c_str(), F_OK) == 0;
    if (!held_ && waitpid(child_, nullptr, WNOHANG) == child_) child_ = -1;
    return held_ || child_ < 0;
  });
}

HeldStep::~HeldStep() {
  if (child_ > 0) Kill();
  if (report_ >= 0) close(report_);
  if (!file_.empty()) unlink(file_.c_str());
  if (!directory_.empty()) rmdir(directory_.c_str());
}

std::string HeldStep::Release() {
  // Must come before the read, which waits for the child to end.
  unlink(file_.c_str());
  std::string report;
  char buffer[4096];
  ssize_t n;
  while (report_ >= 0 && (n = read(report_, buffer, sizeof(buffer))) > 0) {
    report.append(buffer, static_cast<size_t>(n));
  }
  int status = 0;
  const bool ended = child_ > 0 && waitpid(child_, &status, 0) == child_;
  child_ = -1;
  if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "child failed";
  }
  return report;
}

void HeldStep::Kill() {
  if (child_ <= 0) return;
  kill(child_, SIGKILL);
  waitpid(child_, nullptr, 0);
  child_ = -1;
}

}  // namespace qumo::test
