#include "tests/support/child_report.h"

#include <sys/wait.h>
#include <unistd.h>

namespace qumo::test {

std::string ReportFromChild(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "child failed";
  const pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    return "child failed";
  }
  if (child == 0) {
    close(fds[0]);
    const std::string report = body();
    const ssize_t ignored = write(fds[1], report.data(), report.size());
    (void)ignored;
    _exit(0);
  }
  // While the parent kept this write end open, the read loop would never see the end of the pipe.
  // Reading comes before waitpid because a report larger than the pipe holds would block the
  // child.
  close(fds[1]);
  std::string report;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) {
    report.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return report;
}

}  // namespace qumo::test
