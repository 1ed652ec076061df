// The bounds of the log's list and export through the host program with the
// built module: a few at once, a bounded wait, a time limit, and no dump
// left by a request that was stopped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qumo_appliance.h"
#include "qumo_log.h"
#include "tests/support/run_program.h"
#include "tests/support/state_root.h"

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

const char kBusy[] = "{\"success\":false,\"error\":{\"code\":110}}\n";

std::vector<std::string> Request(const std::string& method) {
  return {"api=QUMO.DisasterRecovery.Log", "version=1", "method=" + method,
          "limit=1"};
}

bool Succeeded(const qumo_test::ProgramResult& result, bool is_export) {
  return result.exit_status == 0 &&
         (is_export ? result.out.find("Backup started") != std::string::npos
                    : result.out.rfind("{\"success\":true,", 0) == 0);
}

class RequestBoundsTest : public ::testing::Test {
 protected:
  RequestBoundsTest() {
    EXPECT_EQ(QUMOLogAppend(QUMO_LOG_KIND_DR, 1, 1704067200, "alice",
                            "Backup started"),
              0);
  }
  ~RequestBoundsTest() override {
    EXPECT_EQ(root_.FilesWithPrefix("tmp", "qumolog"),
              std::vector<std::string>());
  }

  // Runs |requests| at once, each with |env|.
  std::vector<qumo_test::ProgramResult> RunTogether(
      const std::vector<std::vector<std::string>>& requests, const Env& env) {
    std::vector<qumo_test::ProgramResult> results(requests.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < requests.size(); ++i) {
      threads.emplace_back([&, i] {
        results[i] = qumo_test::RunWebapi(requests[i], env);
      });
    }
    for (std::thread& thread : threads) thread.join();
    return results;
  }

  qumo_test::ScopedStateRoot root_;
};

TEST_F(RequestBoundsTest, OnlyTheRequestBeyondTheLimitIsAnsweredBusy) {
  const Env env = {{"QUMO_WEBAPI_MAX_QUERIES", "2"},
                   {"QUMO_WEBAPI_QUEUE_WAIT_MS", "300"},
                   {"QUMO_DELAY", "QUMOLogGet1=2500"}};
  const std::vector<std::vector<std::string>> requests = {
      Request("list"), Request("export"), Request("list")};
  const auto results = RunTogether(requests, env);
  int busy = 0;
  int served = 0;
  for (size_t i = 0; i < results.size(); ++i) {
    const bool is_export = i == 1;
    if (results[i].out == kBusy) {
      ++busy;
      EXPECT_EQ(results[i].exit_status, 0);
      EXPECT_NE(results[i].err.find("request refused with code 110"),
                std::string::npos)
          << results[i].err;
    } else {
      EXPECT_TRUE(Succeeded(results[i], is_export))
          << i << ": " << results[i].out << results[i].err;
      ++served;
    }
  }
  EXPECT_EQ(busy, 1);
  EXPECT_EQ(served, 2);
}

TEST_F(RequestBoundsTest, OtherRequestsAreNotBounded) {
  const Env env = {{"QUMO_WEBAPI_MAX_QUERIES", "1"},
                   {"QUMO_WEBAPI_QUEUE_WAIT_MS", "100"},
                   {"QUMO_DELAY", "QUMOLogGet1=1500"}};
  std::thread slow([&] { qumo_test::RunWebapi(Request("list"), env); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const qumo_test::ProgramResult other = qumo_test::RunWebapi(
      {"api=QUMO.DisasterRecovery.Retention", "version=1",
       "method=get_timezone", "type=Share", "name=projects"},
      env);
  slow.join();
  EXPECT_NE(other.out, kBusy);
  EXPECT_EQ(other.exit_status, 0) << other.err;
}

TEST_F(RequestBoundsTest, AWaitingRequestRunsOnceATurnComesFree) {
  const Env env = {{"QUMO_WEBAPI_MAX_QUERIES", "1"},
                   {"QUMO_WEBAPI_QUEUE_WAIT_MS", "20000"},
                   {"QUMO_DELAY", "QUMOLogGet1=300"}};
  const auto results =
      RunTogether({Request("list"), Request("list"), Request("list")}, env);
  for (const auto& result : results) {
    EXPECT_TRUE(Succeeded(result, false)) << result.out << result.err;
  }
}

TEST_F(RequestBoundsTest, RequestPastTheTimeLimitIsStoppedAndItsDumpRemoved) {
  const Env env = {{"QUMO_WEBAPI_TIME_LIMIT_MS", "300"},
                   {"QUMO_DELAY", "QUMOLogGet1=20000"}};
  for (const char* method : {"list", "export"}) {
    const qumo_test::ProgramResult result =
        qumo_test::RunWebapi(Request(method), env);
    EXPECT_EQ(result.exit_status, 1) << method;
    EXPECT_EQ(result.out, "") << method;
    EXPECT_NE(result.err.find("ran past the time limit of 300 ms: its worker "
                              "was killed, 1 temporary file removed"),
              std::string::npos)
        << method << ": " << result.err;
    EXPECT_EQ(root_.FilesWithPrefix("tmp", "qumolog"),
              std::vector<std::string>())
        << method;
  }
}

// Starts the host with |request| and QUMO_DELAY=|delay|, its standard
// output a pipe whose reading end goes to |*output|; SIGCHLD ignored when
// |ignore_child_signals|, as a web server may pass it on.
pid_t StartHost(const std::vector<std::string>& request, const std::string& delay,
                bool ignore_child_signals, int* output) {
  std::vector<std::string> args = {qumo_test::WebapiProgram(), "--module",
                                   qumo_test::ModuleFile()};
  args.insert(args.end(), request.begin(), request.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    if (ignore_child_signals) signal(SIGCHLD, SIG_IGN);
    setenv("QUMO_DELAY", delay.c_str(), 1);
    unsetenv("GATEWAY_INTERFACE");
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  *output = pipe_fds[0];
  return pid;
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof(buffer))) > 0) text.append(buffer, n);
  close(fd);
  return text;
}

int ExitStatus(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(RequestBoundsTest, ServesWhenStartedWithChildSignalsIgnored) {
  int output = -1;
  const pid_t host = StartHost(Request("list"), "QUMOLogGet1=300", true, &output);
  ASSERT_GT(host, 0);
  const std::string answer = ReadAll(output);
  EXPECT_EQ(ExitStatus(host), 0);
  EXPECT_EQ(answer.rfind("{\"success\":true,", 0), 0u) << answer;
}

// What lighttpd does when the client goes away: it ends the CGI program.
TEST_F(RequestBoundsTest, HostAskedToEndStopsTheRequestAndRemovesItsDump) {
  int output = -1;
  const pid_t host = StartHost(Request("list"), "QUMOLogGet1=20000", false, &output);
  ASSERT_GT(host, 0);
  // Once the dump file exists the worker sleeps in the log store.
  for (int i = 0; i < 500 && root_.FilesWithPrefix("tmp", "qumolog").empty();
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(root_.FilesWithPrefix("tmp", "qumolog").size(), 1u);
  kill(host, SIGTERM);
  EXPECT_EQ(ReadAll(output), "");
  EXPECT_EQ(ExitStatus(host), 1);
}

}  // namespace
