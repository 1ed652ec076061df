// NUBCProcForkChildNoWait: a detached child that leaves no zombie and holds
// none of the caller's streams.
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "nubc.h"
#include "qumo_appliance.h"
#include "tests/appliance/test_helpers.h"
#include "tests/support/state_root.h"

namespace {

// In the detached child: writes what it finds about itself to |report| and
// ends without running anything of the test process.
[[noreturn]] void ReportAndExit(const std::string& report) {
  struct stat null_status;
  stat("/dev/null", &null_status);
  std::string text;
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat status;
    // A stream counts as null when it is a character device with the device number of /dev/null; a
    // closed descriptor fails fstat and reads as "other".
    const bool is_null = fstat(fd, &status) == 0 &&
                         status.st_rdev == null_status.st_rdev &&
                         S_ISCHR(status.st_mode);
    text += is_null ? "null " : "other ";
  }
  text += getsid(0) == getpid() ? "session-leader" : "no-session";
  // The report is written under another name and then renamed, because AwaitReport reads the file
  // as soon as its final name exists and must not find half of it.
  const std::string temp = report + ".part";
  // The unnamed stream is closed at the end of this statement, which flushes it; _exit below would
  // not.
  std::ofstream(temp) << text;
  rename(temp.c_str(), report.c_str());
  _exit(0);
}

// Waits for the child's report; the wait is long, it is no speed test.
std::string AwaitReport(const std::string& report) {
  // 3000 rounds of 10 ms make about 30 seconds.
  for (int i = 0; i < 3000; ++i) {
    if (access(report.c_str(), F_OK) == 0) return qumo_test::ReadFile(report);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "no report";
}

// Only ECHILD means that there is no child. A result of 0 is a child still running and a pid is
// one that had ended, which this call has then reaped; both count as a child to wait for.
bool HasChildToReap() {
  int status = 0;
  const pid_t pid = waitpid(-1, &status, WNOHANG);
  return !(pid < 0 && errno == ECHILD);
}

class ChildProcessTest : public ::testing::Test {
 protected:
  qumo_test::ScopedStateRoot root_;
};

TEST_F(ChildProcessTest, ChildIsDetachedOnNullStreamsAndLeavesNoZombie) {
  const std::string report = root_.Path("report");
  const int result = NUBCProcForkChildNoWait();
  // The call returns in both processes, as fork does. The child gets 0 and must leave here, or it
  // would run the assertions a second time.
  if (result == 0) ReportAndExit(report);
  ASSERT_EQ(result, 1);
  EXPECT_FALSE(HasChildToReap()) << "the caller has nothing to wait for";
  EXPECT_EQ(AwaitReport(report), "null null null session-leader");
}

TEST_F(ChildProcessTest, StartsWhenTheCallerIgnoresChildSignals) {
  const std::string report = root_.Path("report");
  struct sigaction ignore = {}, saved = {};
  ignore.sa_handler = SIG_IGN;
  // While SIGCHLD is ignored the kernel reaps ended children itself, so a wait for one fails with
  // ECHILD; the call has to report success all the same.
  sigaction(SIGCHLD, &ignore, &saved);
  const int result = NUBCProcForkChildNoWait();
  if (result == 0) ReportAndExit(report);
  // Restored before the assertion, which returns from the test when it fails.
  sigaction(SIGCHLD, &saved, nullptr);
  ASSERT_EQ(result, 1);
  EXPECT_EQ(AwaitReport(report), "null null null session-leader");
}

TEST_F(ChildProcessTest, ChildStderrGoesToTheFileTheHookNames) {
  const std::string report = root_.Path("report");
  const std::string stderr_file = root_.Path("child.err");
  // The earlier line shows that the child appends to the file and does not truncate it.
  root_.WriteFile("child.err", "earlier\n");
  int result;
  {
    qumo_test::ScopedEnv hook("QUMO_CHILD_STDERR", stderr_file.c_str());
    result = NUBCProcForkChildNoWait();
  }
  if (result == 0) {
    // Written before the report, so the line is in the file once AwaitReport returns.
    const ssize_t ignored = write(STDERR_FILENO, "from the child\n", 15);
    (void)ignored;
    ReportAndExit(report);
  }
  ASSERT_EQ(result, 1);
  EXPECT_EQ(AwaitReport(report), "null null other session-leader");
  EXPECT_EQ(qumo_test::ReadFile(stderr_file), "earlier\nfrom the child\n");
  EXPECT_FALSE(HasChildToReap());
}

TEST_F(ChildProcessTest, StderrFileThatCannotBeOpenedStartsNoChild) {
  qumo_test::ScopedEnv hook("QUMO_CHILD_STDERR",
                            root_.Path("missing/child.err").c_str());
  // The directory of the file does not exist, and the caller itself learns of the failure, not
  // just a child.
  EXPECT_EQ(NUBCProcForkChildNoWait(), -1);
  EXPECT_EQ(NUBCErrGet(), QUMO_ERR_IO);
  EXPECT_FALSE(HasChildToReap());
}

}  // namespace
