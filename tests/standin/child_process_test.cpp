// NUBCProcForkChildNoWait: a detached child that leaves no zombie and holds
// none of the caller's streams.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "nubc.h"
#include "qumo_appliance.h"
#include "tests/support/read_file.h"
#include "tests/support/scoped_env.h"
#include "tests/support/state_root.h"
#include "tests/support/wait.h"

extern char** environ;

namespace {

// The descriptors open in this process, in ascending order.
std::vector<std::string> OpenDescriptors() {
  std::vector<int> fds;
  DIR* directory = opendir("/proc/self/fd");
  if (directory == nullptr) return {"unknown"};
  const int own = dirfd(directory);
  while (const dirent* entry = readdir(directory)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = atoi(entry->d_name);
    if (fd != own) fds.push_back(fd);
  }
  closedir(directory);
  std::sort(fds.begin(), fds.end());
  std::vector<std::string> names;
  for (const int fd : fds) names.push_back(std::to_string(fd));
  return names;
}

// In the detached child: writes what it finds about itself to |report| and
// ends without running anything of the test process.
[[noreturn]] void ReportAndExit(const std::string& report) {
  struct stat null_status;
  stat("/dev/null", &null_status);
  std::string text;
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat status;
    const bool is_null = fstat(fd, &status) == 0 &&
                         status.st_rdev == null_status.st_rdev &&
                         S_ISCHR(status.st_mode);
    text += is_null ? "null " : "other ";
  }
  text += getsid(0) == getpid() ? "session-leader" : "no-session";
  text += " fds";
  for (const std::string& fd : OpenDescriptors()) text += " " + fd;
  const std::string temp = report + ".part";
  std::ofstream(temp) << text;
  rename(temp.c_str(), report.c_str());
  _exit(0);
}

// Waits for the child's report.
std::string AwaitReport(const std::string& report) {
  if (!qumo::test::WaitUntil(
          [&] { return access(report.c_str(), F_OK) == 0; })) {
    return "no report";
  }
  return qumo::test::ReadFile(report);
}

bool HasChildToReap() {
  int status = 0;
  const pid_t pid = waitpid(-1, &status, WNOHANG);
  return !(pid < 0 && errno == ECHILD);
}

class ChildProcessTest : public ::testing::Test {
 protected:
  qumo::test::ScopedStateRoot root_;
};

TEST_F(ChildProcessTest, ChildIsDetachedOnNullStreamsAndLeavesNoZombie) {
  const std::string report = root_.Path("report");
  const int result = NUBCProcForkChildNoWait();
  if (result == 0) ReportAndExit(report);
  ASSERT_EQ(result, 1);
  EXPECT_FALSE(HasChildToReap()) << "the caller has nothing to wait for";
  EXPECT_EQ(AwaitReport(report), "null null null session-leader fds 0 1 2");
}

TEST_F(ChildProcessTest, StartsWhenTheCallerIgnoresChildSignals) {
  const std::string report = root_.Path("report");
  struct sigaction ignore = {}, saved = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGCHLD, &ignore, &saved);
  const int result = NUBCProcForkChildNoWait();
  if (result == 0) ReportAndExit(report);
  sigaction(SIGCHLD, &saved, nullptr);
  ASSERT_EQ(result, 1);
  EXPECT_EQ(AwaitReport(report), "null null null session-leader fds 0 1 2");
}

TEST_F(ChildProcessTest, ChildStderrGoesToTheFileTheHookNames) {
  const std::string report = root_.Path("report");
  const std::string stderr_file = root_.Path("child.err");
  root_.WriteFile("child.err", "earlier\n");
  int result;
  {
    qumo::test::ScopedEnv hook("QUMO_CHILD_STDERR", stderr_file.c_str());
    result = NUBCProcForkChildNoWait();
  }
  if (result == 0) {
    const ssize_t ignored = write(STDERR_FILENO, "from the child\n", 15);
    (void)ignored;
    ReportAndExit(report);
  }
  ASSERT_EQ(result, 1);
  EXPECT_EQ(AwaitReport(report), "null null other session-leader fds 0 1 2");
  EXPECT_EQ(qumo::test::ReadFile(stderr_file), "earlier\nfrom the child\n");
  EXPECT_FALSE(HasChildToReap());
}

// A web server's socket or the CGI's output, inherited without close-on-exec,
// must not stay open in the child: the caller's answer would not end.
TEST_F(ChildProcessTest, ChildKeepsNoInheritedDescriptor) {
  const std::string report = root_.Path("report");
  int output[2];
  ASSERT_EQ(pipe(output), 0);
  const int file = open(root_.Path("kept").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(file, 0);
  const int high = fcntl(file, F_DUPFD, 200);
  ASSERT_GE(high, 200);
  const int result = NUBCProcForkChildNoWait();
  if (result == 0) ReportAndExit(report);
  ASSERT_EQ(result, 1);
  EXPECT_EQ(AwaitReport(report), "null null null session-leader fds 0 1 2");
  // With the writer closed here, the reader sees the end at once: the
  // child holds no copy of it.
  close(output[1]);
  char byte;
  EXPECT_EQ(read(output[0], &byte, 1), 0);
  close(output[0]);
  close(file);
  close(high);
}

// The names and values of the environment, sorted.
std::string EnvironmentText() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    entries.push_back(*entry);
  }
  std::sort(entries.begin(), entries.end());
  std::string text;
  for (const std::string& entry : entries) text += entry + "\n";
  return text;
}

[[noreturn]] void ReportEnvironmentAndExit(const std::string& report) {
  const std::string temp = report + ".part";
  std::ofstream(temp) << EnvironmentText();
  rename(temp.c_str(), report.c_str());
  _exit(0);
}

// A web server's CGI variables, cookies and credentials among them, stay
// with the caller; the child keeps the state root, found as the caller
// finds it, and the stand-in's own switches.
TEST_F(ChildProcessTest, ChildKeepsOnlyTheEnvironmentItNeeds) {
  struct Case {
    const char* name;
    const char* qumo_root;  // null: unset, the root comes from HOME
    std::string expected_root;
  };
  const std::string home = root_.Path("home");
  const Case cases[] = {
      {"root named", root_.path().c_str(), root_.path()},
      {"root from HOME", nullptr, home + "/.local/state/qumo"},
  };
  for (const Case& c : cases) {
    const std::string report = root_.Path(std::string("env-") + c.name);
    qumo::test::ScopedEnv cookie("HTTP_COOKIE", "session=secret");
    qumo::test::ScopedEnv authorization("HTTP_AUTHORIZATION", "Basic c2VjcmV0");
    qumo::test::ScopedEnv remote("REMOTE_ADDR", "127.0.0.1");
    qumo::test::ScopedEnv query("QUERY_STRING", "api=x");
    qumo::test::ScopedEnv path("PATH", "/usr/bin:/bin");
    qumo::test::ScopedEnv home_env("HOME", home.c_str());
    qumo::test::ScopedEnv state_home("XDG_STATE_HOME", nullptr);
    qumo::test::ScopedEnv fail("QUMO_FAIL", "QUMOTargetList");
    qumo::test::ScopedEnv delay("QUMO_DELAY", "QUMOLogGet1=1");
    qumo::test::ScopedEnv zone("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    qumo::test::ScopedEnv state_root("QUMO_ROOT", c.qumo_root);
    const int result = NUBCProcForkChildNoWait();
    if (result == 0) ReportEnvironmentAndExit(report);
    ASSERT_EQ(result, 1) << c.name;
    // The caller's own QUMO_* variables and TZ, with the root it finds.
    std::vector<std::string> kept = {"QUMO_ROOT=" + c.expected_root};
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      if ((text.rfind("QUMO_", 0) == 0 && text.rfind("QUMO_ROOT=", 0) != 0) ||
          text.rfind("TZ=", 0) == 0) {
        kept.push_back(text);
      }
    }
    std::sort(kept.begin(), kept.end());
    std::string expected;
    for (const std::string& entry : kept) expected += entry + "\n";
    EXPECT_NE(expected.find("QUMO_FAIL=QUMOTargetList\n"), std::string::npos);
    EXPECT_EQ(AwaitReport(report), expected) << c.name;
  }
}

TEST_F(ChildProcessTest, StderrFileThatCannotBeOpenedStartsNoChild) {
  qumo::test::ScopedEnv hook("QUMO_CHILD_STDERR",
                             root_.Path("missing/child.err").c_str());
  EXPECT_EQ(NUBCProcForkChildNoWait(), -1);
  EXPECT_EQ(NUBCErrGet(), QUMO_ERR_IO);
  EXPECT_FALSE(HasChildToReap());
}

}  // namespace
