// The bounds of the log's list and export through the host program with the
// built module: a few at once, a bounded wait, a time limit, and no dump
// left by a request that was stopped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qumo_appliance.h"
#include "qumo_log.h"
#include "tests/support/run_program.h"
#include "tests/support/state_root.h"
#include "tests/support/wait.h"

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

  // Waits until |count| dumps exist, each with the record of its creator
  // beside it (tmp/.creators/NAME), written after the file: as many
  // requests hold their turns and sleep in the log store, and a worker
  // stopped now leaves a dump that the host can tell for its own.
  bool WaitForDumps(size_t count) const {
    return qumo_test::WaitUntil([&] {
      const std::vector<std::string> dumps =
          root_.FilesWithPrefix("tmp", "qumolog");
      if (dumps.size() != count) return false;
      for (const std::string& dump : dumps) {
        struct stat record;
        if (stat(root_.Path("tmp/.creators/" + dump).c_str(), &record) != 0 ||
            record.st_size == 0) {
          return false;
        }
      }
      return true;
    });
  }

  qumo_test::ScopedStateRoot root_;
};

// A host program started with |request| and |env|, its standard output a
// pipe, SIGCHLD ignored when |ignore_child_signals| (as a web server may
// pass it on). One still running when the object goes is asked to end.
class StartedHost {
 public:
  StartedHost(const std::vector<std::string>& request, const Env& env,
              bool ignore_child_signals = false) {
    std::vector<std::string> args = {qumo_test::WebapiProgram(), "--module",
                                     qumo_test::ModuleFile()};
    args.insert(args.end(), request.begin(), request.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      if (ignore_child_signals) signal(SIGCHLD, SIG_IGN);
      for (const auto& [name, value] : env) {
        setenv(name.c_str(), value.c_str(), 1);
      }
      unsetenv("GATEWAY_INTERFACE");
      dup2(pipe_fds[1], STDOUT_FILENO);
      close(pipe_fds[0]);
      close(pipe_fds[1]);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(pipe_fds[1]);
    output_ = pipe_fds[0];
  }
  ~StartedHost() {
    if (pid_ > 0 && status_ == kRunning) {
      kill(pid_, SIGTERM);
      Finish();
    }
    if (output_ >= 0) close(output_);
  }
  StartedHost(const StartedHost&) = delete;
  StartedHost& operator=(const StartedHost&) = delete;

  bool started() const { return pid_ > 0; }

  // Asks it to end, as lighttpd does when the client goes away.
  void AskToEnd() { kill(pid_, SIGTERM); }

  // Reads its answer to the end and waits for it; its exit status.
  int Finish() {
    char buffer[4096];
    ssize_t n;
    while ((n = read(output_, buffer, sizeof(buffer))) > 0) {
      out_.append(buffer, n);
    }
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) {
      status_ = -1;
    } else {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return status_;
  }

  const std::string& out() const { return out_; }

 private:
  static constexpr int kRunning = -2;
  pid_t pid_ = -1;
  int output_ = -1;
  int status_ = kRunning;
  std::string out_;
};

// A list or export that holds its turn until the test ends it: its delay
// is one no case waits out (and a stray one ends by its time limit).
const Env kHoldsItsTurn = {{"QUMO_DELAY", "QUMOLogGet1=600000"},
                           {"QUMO_WEBAPI_TIME_LIMIT_MS", "120000"}};

Env With(Env env, const Env& more) {
  env.insert(env.end(), more.begin(), more.end());
  return env;
}

TEST_F(RequestBoundsTest, OnlyTheRequestBeyondTheLimitIsAnsweredBusy) {
  const Env limit = {{"QUMO_WEBAPI_MAX_QUERIES", "2"},
                     {"QUMO_WEBAPI_QUEUE_WAIT_MS", "300"}};
  StartedHost list(Request("list"), With(limit, kHoldsItsTurn));
  StartedHost download(Request("export"), With(limit, kHoldsItsTurn));
  ASSERT_TRUE(list.started() && download.started());
  ASSERT_TRUE(WaitForDumps(2)) << "both requests within the limit run at once";

  const qumo_test::ProgramResult beyond = qumo_test::RunWebapi(Request("list"), limit);
  EXPECT_EQ(beyond.out, kBusy);
  EXPECT_EQ(beyond.exit_status, 0);
  EXPECT_NE(beyond.err.find("request refused with code 110"), std::string::npos)
      << beyond.err;

  for (StartedHost* host : {&list, &download}) {
    host->AskToEnd();
    EXPECT_EQ(host->Finish(), 1);
    EXPECT_EQ(host->out(), "");
  }
}

TEST_F(RequestBoundsTest, OtherRequestsAreNotBounded) {
  const Env limit = {{"QUMO_WEBAPI_MAX_QUERIES", "1"},
                     {"QUMO_WEBAPI_QUEUE_WAIT_MS", "100"}};
  StartedHost slow(Request("list"), With(limit, kHoldsItsTurn));
  ASSERT_TRUE(slow.started());
  ASSERT_TRUE(WaitForDumps(1)) << "the slow list takes the only turn";

  // The turn is taken: another list is refused...
  EXPECT_EQ(qumo_test::RunWebapi(Request("list"), limit).out, kBusy);
  // ...while a method of the other API is served.
  const qumo_test::ProgramResult other = qumo_test::RunWebapi(
      {"api=QUMO.DisasterRecovery.Retention", "version=1",
       "method=get_timezone", "type=Share", "name=projects"},
      limit);
  EXPECT_EQ(other.out.rfind("{\"success\":true,", 0), 0u) << other.out;
  EXPECT_EQ(other.exit_status, 0) << other.err;

  slow.AskToEnd();
  EXPECT_EQ(slow.Finish(), 1);
}

// Reports each file opened in |directory|, from the time it is made.
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& directory)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) inotify_add_watch(fd_, directory.c_str(), IN_OPEN);
  }
  ~OpenWatch() {
    if (fd_ >= 0) close(fd_);
  }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  // True once a file was opened there.
  bool Opened() const {
    alignas(inotify_event) char events[4096];
    return fd_ >= 0 && read(fd_, events, sizeof(events)) > 0;
  }

 private:
  int fd_;
};

TEST_F(RequestBoundsTest, AWaitingRequestRunsOnceATurnComesFree) {
  const Env limit = {{"QUMO_WEBAPI_MAX_QUERIES", "1"},
                     {"QUMO_WEBAPI_QUEUE_WAIT_MS", "120000"}};
  StartedHost first(Request("list"), With(limit, kHoldsItsTurn));
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(WaitForDumps(1)) << "the first list takes the only turn";

  // The second tries for the turn while the first holds it...
  const OpenWatch turns(root_.Path("run/qumo-webapi"));
  StartedHost second(Request("list"), limit);
  ASSERT_TRUE(second.started());
  ASSERT_TRUE(qumo_test::WaitUntil([&] { return turns.Opened(); }))
      << "the second list never tried for a turn";

  // ...and is served once the first has ended.
  first.AskToEnd();
  EXPECT_EQ(first.Finish(), 1);
  EXPECT_EQ(second.Finish(), 0);
  EXPECT_TRUE(Succeeded({0, second.out(), ""}, false)) << second.out();
}

TEST_F(RequestBoundsTest, RequestPastTheTimeLimitIsStoppedAndItsDumpRemoved) {
  // The limit leaves the worker ample time to make its dump; its delay
  // in the log store is one it never gets through. One at a time: the
  // first stopped would also remove the dump of a second stopped worker.
  const Env env = {{"QUMO_WEBAPI_TIME_LIMIT_MS", "4000"},
                   {"QUMO_DELAY", "QUMOLogGet1=600000"}};
  for (const char* method : {"list", "export"}) {
    const qumo_test::ProgramResult result =
        qumo_test::RunWebapi(Request(method), env);
    EXPECT_EQ(result.exit_status, 1) << method;
    EXPECT_EQ(result.out, "") << method;
    EXPECT_NE(result.err.find("ran past the time limit of 4000 ms: its worker "
                              "was killed, 1 temporary file removed"),
              std::string::npos)
        << method << ": " << result.err;
    EXPECT_EQ(root_.FilesWithPrefix("tmp", "qumolog"),
              std::vector<std::string>())
        << method;
  }
}

TEST_F(RequestBoundsTest, ServesWhenStartedWithChildSignalsIgnored) {
  // Were the worker reaped unseen, the host would wait out its time limit
  // and answer nothing.
  StartedHost host(Request("list"),
                   {{"QUMO_DELAY", "QUMOLogGet1=300"},
                    {"QUMO_WEBAPI_TIME_LIMIT_MS", "60000"}},
                   true);
  ASSERT_TRUE(host.started());
  EXPECT_EQ(host.Finish(), 0);
  EXPECT_EQ(host.out().rfind("{\"success\":true,", 0), 0u) << host.out();
}

// What lighttpd does when the client goes away: it ends the CGI program.
TEST_F(RequestBoundsTest, HostAskedToEndStopsTheRequestAndRemovesItsDump) {
  StartedHost host(Request("list"), kHoldsItsTurn);
  ASSERT_TRUE(host.started());
  // Once the dump file exists the worker sleeps in the log store.
  ASSERT_TRUE(WaitForDumps(1));
  host.AskToEnd();
  EXPECT_EQ(host.Finish(), 1);
  EXPECT_EQ(host.out(), "");
}

}  // namespace
