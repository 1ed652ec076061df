// The sanitizer build's options make every finding fatal: a leak, a heap
// overflow and an undefined shift, each in a child process built with the
// same compiler and flags, must each end it with a sanitizer's report
// (the overflow may be UndefinedBehaviorSanitizer's, which sees the size
// of the object too).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace {

// Runs |finding| in a child whose standard error comes back in |*report|;
// true when the child did not end with exit status 0.
bool ChildFailed(const std::function<void()>& finding, std::string* report) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return false;
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipe_fds[1], STDERR_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    finding();
    exit(0);
  }
  close(pipe_fds[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof(buffer))) > 0) {
    report->append(buffer, n);
  }
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

void* volatile leaked;

TEST(SanitizerFindingsTest, EachFindingEndsItsProcess) {
  const struct {
    const char* name;
    std::function<void()> finding;
  } cases[] = {
      {"leak",
       [] {
         leaked = malloc(64);
         leaked = nullptr;
       }},
      {"heap overflow",
       [] {
         volatile int past = 30;
         char* bytes = static_cast<char*>(malloc(8));
         bytes[past] = 1;
         free(bytes);
       }},
      {"shift past the width",
       [] {
         volatile int width = 40;
         volatile int shifted = 1 << width;
         (void)shifted;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string report;
    EXPECT_TRUE(ChildFailed(c.finding, &report)) << report;
    const bool reported =
        report.find("ERROR: AddressSanitizer") != std::string::npos ||
        report.find("ERROR: LeakSanitizer") != std::string::npos ||
        report.find("runtime error") != std::string::npos;
    EXPECT_TRUE(reported) << report;
  }
}

}  // namespace
