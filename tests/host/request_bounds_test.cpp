// The bounds of the log's list and export through the host program with the
// built module: a few at once, a bounded wait, a time limit, a memory
// budget, turns that no other account can hold, a worker that ends with its
// host, and no dump left by a request that was stopped.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qumo_appliance.h"
#include "qumo_log.h"
#include "standin/common/memory_checker.h"
#include "tests/support/hostile_account.h"
#include "tests/support/run_program.h"
#include "tests/support/state_root.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;

using Env = std::vector<std::pair<std::string, std::string>>;

const char kBusy[] = "{\"success\":false,\"error\":{\"code\":110}}\n";
const char kOverBudget[] = "{\"success\":false,\"error\":{\"code\":113}}\n";
// Generous: only a hang reaches it.
constexpr auto kEventBound = std::chrono::seconds(30);

std::vector<std::string> Request(const std::string& method,
                                 const std::string& limit = "1") {
  return {"api=QUMO.DisasterRecovery.Log", "version=1", "method=" + method,
          "limit=" + limit};
}

bool Succeeded(const qumo::test::ProgramResult& result, bool is_export) {
  return result.exit_status == 0 &&
         (is_export ? result.out.find("Backup started") != std::string::npos
                    : result.out.rfind("{\"success\":true,", 0) == 0);
}

// A host program started with its standard output and error on pipes.
struct Host {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

struct HostEnd {
  bool ended = false;  // false: it hung, and was killed
  int exit_status = -1;
  std::string out;
  std::string err;
};

// How a test's host is started: from the command line, or as a web
// server starts a CGI program, the request in QUERY_STRING.
enum class Started { kCommandLine, kCgi };

// Starts the host with |request| and |env| (QUMO_DELAY among it); SIGCHLD
// ignored when |ignore_child_signals|, as a web server may pass it on.
Host StartHost(const std::vector<std::string>& request, const Env& env,
               bool ignore_child_signals = false,
               Started started = Started::kCommandLine) {
  std::string query;
  for (const std::string& field : request) {
    query += (query.empty() ? "" : "&") + field;
  }
  std::vector<std::string> args = {qumo::test::WebapiProgram(), "--module",
                                   qumo::test::ModuleFile()};
  args.insert(args.end(), request.begin(), request.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return {};
  }
  const pid_t pid = fork();
  if (pid == 0) {
    if (ignore_child_signals) signal(SIGCHLD, SIG_IGN);
    for (const auto& [name, value] : env)
      setenv(name.c_str(), value.c_str(), 1);
    unsetenv("GATEWAY_INTERFACE");
    if (started == Started::kCgi) {
      setenv("GATEWAY_INTERFACE", "CGI/1.1", 1);
      setenv("REQUEST_METHOD", "GET", 1);
      setenv("QUERY_STRING", query.c_str(), 1);
    }
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  return {pid, out[0], err[0]};
}

// Collects what |host| writes until it ends, or kills it once the bound
// has passed.
HostEnd AwaitHost(const Host& host) {
  HostEnd end;
  const auto deadline = std::chrono::steady_clock::now() + kEventBound;
  int fds[2] = {host.out, host.err};
  std::string* sinks[2] = {&end.out, &end.err};
  while (fds[0] >= 0 || fds[1] >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd waits[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    if (poll(waits, 2, static_cast<int>(left.count())) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0 || waits[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = read(fds[i], buffer, sizeof(buffer));
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i]);
        fds[i] = -1;
      }
    }
  }
  for (const int fd : fds) {
    if (fd >= 0) close(fd);
  }
  // Its output may end a moment before it does.
  int status = 0;
  end.ended = qumo::test::WaitUntil(
      [&] { return waitpid(host.pid, &status, WNOHANG) == host.pid; });
  if (!end.ended) {
    kill(host.pid, SIGKILL);
    waitpid(host.pid, &status, 0);
  }
  end.exit_status =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return end;
}

// Reads from |fd| until |count| bytes are in |text|; false when it ends
// first or the bound passes.
bool ReadUntil(int fd, size_t count, std::string* text) {
  const auto deadline = std::chrono::steady_clock::now() + kEventBound;
  while (text->size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready = {fd, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[65536];
    const ssize_t n =
        read(fd, buffer, std::min(sizeof(buffer), count - text->size()));
    if (n <= 0) return false;
    text->append(buffer, static_cast<size_t>(n));
  }
  return true;
}

// Reads a CGI answer from |fd| as a web server does: the header block, then
// exactly the bytes its Content-Length names, and no more. False when it
// has no length or ends first.
bool ReadWholeCgiAnswer(int fd, std::string* answer) {
  size_t end = std::string::npos;
  while ((end = answer->find("\r\n\r\n")) == std::string::npos) {
    if (!ReadUntil(fd, answer->size() + 1, answer)) return false;
  }
  const std::string name = "Content-Length: ";
  const size_t at = answer->find(name);
  if (at == std::string::npos || at > end) return false;
  const size_t length = std::stoul(answer->substr(at + name.size()));
  return ReadUntil(fd, end + 4 + length, answer);
}

// Whether |fd| has something to read, waiting up to the bound.
bool Readable(int fd) {
  pollfd ready = {fd, POLLIN, 0};
  return poll(&ready, 1,
              static_cast<int>(
                  std::chrono::milliseconds(kEventBound).count())) == 1;
}

// The parent of process |pid| as /proc says, or -1 when it is gone.
pid_t ParentOf(pid_t pid) {
  std::FILE* file =
      std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (file == nullptr) return -1;
  char text[1024] = {};
  const size_t n = std::fread(text, 1, sizeof(text) - 1, file);
  std::fclose(file);
  const char* end = static_cast<const char*>(memrchr(text, ')', n));
  if (end == nullptr) return -1;
  char state = 0;
  int parent = -1;
  if (sscanf(end + 1, " %c %d", &state, &parent) != 2 || state == 'Z') {
    return -1;
  }
  return parent;
}

// The live children of |parent|.
std::set<pid_t> ChildrenOf(pid_t parent) {
  std::set<pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (ParentOf(std::stoi(name)) == parent) children.insert(std::stoi(name));
  }
  return children;
}

// Every live process below |ancestor|.
std::set<pid_t> Descendants(pid_t ancestor) {
  std::map<pid_t, pid_t> parents;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    const pid_t parent = ParentOf(pid);
    if (parent > 0) parents[pid] = parent;
  }
  std::set<pid_t> below;
  bool grew = true;
  while (grew) {
    grew = false;
    for (const auto& [pid, parent] : parents) {
      if ((parent == ancestor || below.count(parent) != 0) &&
          below.insert(pid).second) {
        grew = true;
      }
    }
  }
  return below;
}

// Whether a process below |host| sleeps in QUMO_DELAY's pause: the worker,
// past making its dump and recording it, inside the log store's call.
bool WorkerSleeps(pid_t host) {
  for (const pid_t pid : Descendants(host)) {
    const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) continue;
    long number = -1;
    const bool read = std::fscanf(file, "%ld", &number) == 1;
    std::fclose(file);
    if (read && (number == SYS_clock_nanosleep || number == SYS_nanosleep)) {
      return true;
    }
  }
  return false;
}

// A process that is gone or a zombie; zombies of this process are reaped.
bool Gone(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, WNOHANG);
  return ParentOf(pid) == -1;
}

// Whether no process, not even a zombie, has the id |pid| any more: what
// the sweep of leftovers takes for a gone maker. Reaps |pid| when it is
// this process's to reap.
bool Reaped(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, WNOHANG);
  return kill(pid, 0) == -1 && errno == ESRCH;
}

// The turn files below ROOT/run, wherever the host keeps them.
std::vector<std::string> TurnFiles(const qumo::test::ScopedStateRoot& root) {
  std::vector<std::string> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root.Path("run"), error), end;
       !error && it != end; it.increment(error)) {
    if (it->path().filename().string().rfind("turn.", 0) == 0) {
      files.push_back(it->path().string());
    }
  }
  return files;
}

// Whether every turn file can be locked now, that is no process holds one.
bool TurnsFree(const qumo::test::ScopedStateRoot& root) {
  const std::vector<std::string> files = TurnFiles(root);
  if (files.empty()) return false;
  for (const std::string& file : files) {
    const int fd =
        open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    if (!locked) return false;
  }
  return true;
}

// Orphans of the processes a test starts come to this process, which
// reaps them, rather than to init.
class AdoptedOrphans {
 public:
  AdoptedOrphans() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~AdoptedOrphans() {
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }
};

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
    EXPECT_EQ(qumo::test::TreeSnapshot(outside_), outside_before_)
        << "something outside the state root changed";
    std::error_code ignored;
    fs::remove_all(outside_, ignored);
  }

  // Runs |requests| at once, each with |env|.
  std::vector<qumo::test::ProgramResult> RunTogether(
      const std::vector<std::vector<std::string>>& requests, const Env& env) {
    std::vector<qumo::test::ProgramResult> results(requests.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < requests.size(); ++i) {
      threads.emplace_back(
          [&, i] { results[i] = qumo::test::RunWebapi(requests[i], env); });
    }
    for (std::thread& thread : threads) thread.join();
    return results;
  }

  bool DumpExists() const {
    return !root_.FilesWithPrefix("tmp", "qumolog").empty();
  }

  // A directory beside the state root, where links planted in it point.
  static std::string MakeOutside() {
    std::string pattern =
        (fs::temp_directory_path() / "qumo-outside-XXXXXX").string();
    if (mkdtemp(&pattern[0]) == nullptr) return "";
    chmod(pattern.c_str(), 0755);
    std::FILE* file = std::fopen((pattern + "/target").c_str(), "w");
    if (file != nullptr) {
      std::fputs("kept\n", file);
      std::fclose(file);
    }
    return pattern;
  }

  qumo::test::ScopedStateRoot root_;
  const std::string outside_ = MakeOutside();
  const std::map<std::string, std::string> outside_before_ =
      qumo::test::TreeSnapshot(outside_);
};

// A list or export that holds its turn until the test ends it: its delay
// is one no case waits out (and a stray one ends by its time limit).
const Env kHoldsItsTurn = {{"QUMO_DELAY", "QUMOLogGet1=600000"},
                           {"QUMO_WEBAPI_TIME_LIMIT_MS", "120000"}};

Env With(Env env, const Env& more) {
  env.insert(env.end(), more.begin(), more.end());
  return env;
}

// Asks |host| to end, as lighttpd does when the client goes away: it
// answers nothing and exits 1.
void ExpectEndedWhenAsked(const Host& host) {
  kill(host.pid, SIGTERM);
  const HostEnd end = AwaitHost(host);
  EXPECT_TRUE(end.ended);
  EXPECT_EQ(end.exit_status, 1) << end.err;
  EXPECT_EQ(end.out, "");
}

// Reports each file opened in |directory| from the time it is made.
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

TEST_F(RequestBoundsTest, OnlyTheRequestBeyondTheLimitIsAnsweredBusy) {
  const Env limit = {{"QUMO_WEBAPI_MAX_QUERIES", "2"},
                     {"QUMO_WEBAPI_QUEUE_WAIT_MS", "300"}};
  const Host list = StartHost(Request("list"), With(limit, kHoldsItsTurn));
  const Host download =
      StartHost(Request("export"), With(limit, kHoldsItsTurn));
  ASSERT_GT(list.pid, 0);
  ASSERT_GT(download.pid, 0);
  ASSERT_TRUE(qumo::test::WaitUntil([&] {
    return WorkerSleeps(list.pid) && WorkerSleeps(download.pid);
  })) << "both requests within the limit run at once";

  const qumo::test::ProgramResult beyond =
      qumo::test::RunWebapi(Request("list"), limit);
  EXPECT_EQ(beyond.out, kBusy);
  EXPECT_EQ(beyond.exit_status, 0);
  EXPECT_NE(beyond.err.find("request refused with code 110"), std::string::npos)
      << beyond.err;

  ExpectEndedWhenAsked(list);
  ExpectEndedWhenAsked(download);
}

TEST_F(RequestBoundsTest, OtherRequestsAreNotBounded) {
  const Env limit = {{"QUMO_WEBAPI_MAX_QUERIES", "1"},
                     {"QUMO_WEBAPI_QUEUE_WAIT_MS", "100"}};
  const Host slow = StartHost(Request("list"), With(limit, kHoldsItsTurn));
  ASSERT_GT(slow.pid, 0);
  ASSERT_TRUE(qumo::test::WaitUntil([&] { return WorkerSleeps(slow.pid); }))
      << "the slow list takes the only turn";

  // The turn is taken: another list is refused...
  EXPECT_EQ(qumo::test::RunWebapi(Request("list"), limit).out, kBusy);
  // ...while a method of the other API is served.
  const qumo::test::ProgramResult other = qumo::test::RunWebapi(
      {"api=QUMO.DisasterRecovery.Retention", "version=1",
       "method=get_timezone", "type=Share", "name=projects"},
      limit);
  EXPECT_EQ(other.out.rfind("{\"success\":true,", 0), 0u) << other.out;
  EXPECT_EQ(other.exit_status, 0) << other.err;

  ExpectEndedWhenAsked(slow);
}

TEST_F(RequestBoundsTest, AWaitingRequestRunsOnceATurnComesFree) {
  const Env limit = {{"QUMO_WEBAPI_MAX_QUERIES", "1"},
                     {"QUMO_WEBAPI_QUEUE_WAIT_MS", "120000"}};
  const Host first = StartHost(Request("list"), With(limit, kHoldsItsTurn));
  ASSERT_GT(first.pid, 0);
  ASSERT_TRUE(qumo::test::WaitUntil([&] { return WorkerSleeps(first.pid); }))
      << "the first list takes the only turn";

  // The second tries for the turn while the first holds it...
  const std::vector<std::string> turns = TurnFiles(root_);
  ASSERT_FALSE(turns.empty());
  const OpenWatch watch(fs::path(turns[0]).parent_path().string());
  const Host second = StartHost(Request("list"), limit);
  ASSERT_GT(second.pid, 0);
  ASSERT_TRUE(qumo::test::WaitUntil([&] { return watch.Opened(); }))
      << "the second list never tried for a turn";

  // ...and is served once the first has ended.
  ExpectEndedWhenAsked(first);
  const HostEnd served = AwaitHost(second);
  EXPECT_EQ(served.exit_status, 0) << served.err;
  EXPECT_TRUE(Succeeded({0, served.out, ""}, false)) << served.out;
}

// A budget larger than any memory makes the default bound a single turn.
TEST_F(RequestBoundsTest, TheDefaultBoundCountsTheMemoryAvailable) {
  const Env env = {{"QUMO_WEBAPI_QUERY_MEMORY_MB", "1073741824"},
                   {"QUMO_WEBAPI_QUEUE_WAIT_MS", "100"},
                   {"QUMO_DELAY", "QUMOLogGet1=20000"},
                   {"QUMO_WEBAPI_TIME_LIMIT_MS", "20000"}};
  const Host first = StartHost(Request("list"), env);
  ASSERT_GT(first.pid, 0);
  ASSERT_TRUE(qumo::test::WaitUntil(
      [&] { return DumpExists() && WorkerSleeps(first.pid); }));
  const qumo::test::ProgramResult second =
      qumo::test::RunWebapi(Request("list"), env);
  EXPECT_EQ(second.out, kBusy) << second.err;
  kill(first.pid, SIGTERM);
  EXPECT_TRUE(AwaitHost(first).ended);
  EXPECT_EQ(TurnFiles(root_).size(), 1u);
}

TEST_F(RequestBoundsTest, RequestPastTheTimeLimitIsStoppedAndItsDumpRemoved) {
  const Env env = {{"QUMO_WEBAPI_TIME_LIMIT_MS", "300"},
                   {"QUMO_DELAY", "QUMOLogGet1=20000"}};
  for (const char* method : {"list", "export"}) {
    const qumo::test::ProgramResult result =
        qumo::test::RunWebapi(Request(method), env);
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

TEST_F(RequestBoundsTest, ServesWhenStartedWithChildSignalsIgnored) {
  const Host host =
      StartHost(Request("list"), {{"QUMO_DELAY", "QUMOLogGet1=300"}}, true);
  ASSERT_GT(host.pid, 0);
  const HostEnd end = AwaitHost(host);
  EXPECT_EQ(end.exit_status, 0) << end.err;
  EXPECT_EQ(end.out.rfind("{\"success\":true,", 0), 0u) << end.out;
}

// What a web server does when it gives up on a request: it ends the CGI
// program; and a reader of the answer that goes away.
TEST_F(RequestBoundsTest, HostAskedToEndStopsTheRequestAndRemovesItsDump) {
  const Env env = {{"QUMO_DELAY", "QUMOLogGet1=20000"}};
  struct Case {
    const char* name;
    std::function<void(const Host&)> end;
    const char* logged;
  };
  const Case cases[] = {
      {"SIGTERM", [](const Host& host) { kill(host.pid, SIGTERM); },
       "was asked to end by signal 15: its worker was killed, 1 temporary "
       "file removed"},
      {"reader gone", [](const Host& host) { close(host.out); },
       "lost the reader of its answer: its worker was killed, 1 temporary "
       "file removed"},
  };
  for (const Case& c : cases) {
    Host host = StartHost(Request("list"), env);
    ASSERT_GT(host.pid, 0);
    // Its dump made, the worker sleeps in the log store.
    ASSERT_TRUE(qumo::test::WaitUntil([&] {
      return DumpExists() && WorkerSleeps(host.pid);
    })) << c.name;
    const std::set<pid_t> below = Descendants(host.pid);
    c.end(host);
    if (std::string(c.name) == "reader gone") host.out = -1;
    const HostEnd end = AwaitHost(host);
    EXPECT_TRUE(end.ended) << c.name;
    EXPECT_EQ(end.exit_status, 1) << c.name;
    EXPECT_EQ(end.out, "") << c.name;
    EXPECT_NE(end.err.find(c.logged), std::string::npos) << c.name << end.err;
    for (const pid_t pid : below)
      EXPECT_TRUE(Gone(pid)) << c.name << " " << pid;
    EXPECT_FALSE(DumpExists()) << c.name;
    EXPECT_TRUE(TurnsFree(root_)) << c.name;
  }
}

// A host killed outright, as no handler can see: its worker, whose ids the
// privileged section has changed by then, still ends, frees the turn and
// leaves no dump.
TEST_F(RequestBoundsTest, HostKilledMidRequestTakesItsWorkerAlong) {
  const AdoptedOrphans adopted;
  const Host host =
      StartHost(Request("list"), {{"QUMO_DELAY", "QUMOLogGet1=60000"}});
  ASSERT_GT(host.pid, 0);
  ASSERT_TRUE(qumo::test::WaitUntil(
      [&] { return DumpExists() && WorkerSleeps(host.pid); }));
  const std::set<pid_t> below = Descendants(host.pid);
  EXPECT_FALSE(below.empty());
  const auto killed = std::chrono::steady_clock::now();
  kill(host.pid, SIGKILL);
  EXPECT_TRUE(qumo::test::WaitUntil([&] {
    for (const pid_t pid : below) {
      if (!Gone(pid)) return false;
    }
    return true;
  })) << "the host's worker outlived it";
  EXPECT_TRUE(qumo::test::WaitUntil([&] { return TurnsFree(root_); }));
  EXPECT_TRUE(qumo::test::WaitUntil([&] { return !DumpExists(); }));
  // What the guard logged, to the host's standard error.
  const HostEnd end = AwaitHost(host);
  EXPECT_NE(end.err.find("lost its host: its worker was killed, 1 temporary "
                         "file removed"),
            std::string::npos)
      << end.err;
  std::printf(
      "worker gone, turn free and dump removed %lld ms after the kill\n",
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(
              std::chrono::steady_clock::now() - killed)
              .count()));
}

// Adds |count| records, at once, to the one of the fixture.
void ImportRecords(int count) {
  std::string lines;
  for (int i = 0; i < count; ++i) {
    lines += "1\t" + std::to_string(1704067200 + i) +
             "\talice\tBackup started of a share with a long name\n";
  }
  FILE* file = fmemopen(&lines[0], lines.size(), "r");
  ASSERT_NE(file, nullptr);
  size_t failed_line = 0;
  EXPECT_EQ(QUMOLogImport(QUMO_LOG_KIND_DR, file, &failed_line), count);
  fclose(file);
}

// The guard's own end, with or without its host's: the worker watches its
// guard and ends at once, whatever its ids, and the turn comes free. A host
// that lives on reaps it, removes its dump and answers nothing; otherwise
// the next request removes the dump.
TEST_F(RequestBoundsTest, AGuardKilledTakesItsWorkerAlong) {
  const AdoptedOrphans adopted;
  for (const bool host_too : {false, true}) {
    SCOPED_TRACE(host_too ? "guard and host killed" : "guard killed alone");
    const Host host =
        StartHost(Request("list"), {{"QUMO_DELAY", "QUMOLogGet1=60000"}});
    ASSERT_GT(host.pid, 0);
    ASSERT_TRUE(qumo::test::WaitUntil(
        [&] { return DumpExists() && WorkerSleeps(host.pid); }));
    const std::set<pid_t> guards = ChildrenOf(host.pid);
    ASSERT_EQ(guards.size(), 1u);
    const pid_t guard = *guards.begin();
    const std::set<pid_t> workers = ChildrenOf(guard);
    ASSERT_EQ(workers.size(), 1u);
    const pid_t worker = *workers.begin();
    kill(guard, SIGKILL);
    if (host_too) kill(host.pid, SIGKILL);
    EXPECT_TRUE(qumo::test::WaitUntil([&] { return Gone(worker); }))
        << "the worker outlived its guard";
    EXPECT_TRUE(qumo::test::WaitUntil([&] { return TurnsFree(root_); }));
    const HostEnd end = AwaitHost(host);
    // The next request sweeps what the worker left once no process, not
    // even its zombie, has its id; with the host gone, this process is its
    // reaper.
    EXPECT_TRUE(qumo::test::WaitUntil([&] { return Reaped(worker); }));
    EXPECT_TRUE(end.ended);
    EXPECT_EQ(end.out, "") << "no answer from a request that was stopped";
    if (host_too) {
      EXPECT_TRUE(Succeeded(qumo::test::RunWebapi(Request("list"), {}), false));
    } else {
      EXPECT_EQ(end.exit_status, 1) << end.err;
      EXPECT_NE(end.err.find("lost its guard (signal 9): its worker was "
                             "killed, 1 temporary file removed"),
                std::string::npos)
          << end.err;
    }
    EXPECT_FALSE(DumpExists());
  }
}

// A web server ends its CGI program once the answer's length is through,
// before the host has ended: that is a success, with nothing logged; an
// answer cut short is a failure that says how far it went.
TEST_F(RequestBoundsTest, AWholeAnswerIsASuccessHoweverTheHostIsThenEnded) {
  ImportRecords(300);
  {
    Host host = StartHost(Request("export", "1000"), {}, false, Started::kCgi);
    ASSERT_GT(host.pid, 0);
    std::string answer;
    ASSERT_TRUE(ReadWholeCgiAnswer(host.out, &answer)) << answer.substr(0, 200);
    EXPECT_NE(answer.find("Backup started"), std::string::npos);
    kill(host.pid, SIGTERM);
    close(host.out);
    host.out = -1;
    const HostEnd end = AwaitHost(host);
    EXPECT_TRUE(end.ended);
    EXPECT_EQ(end.exit_status, 0) << end.err;
    EXPECT_EQ(end.err.find(" export"), std::string::npos) << end.err;
    EXPECT_TRUE(qumo::test::WaitUntil([&] { return TurnsFree(root_); }));
  }
  // Cut short: the reader takes the first bytes of a pipe too small for the
  // rest, then the host is asked to end.
  Host host = StartHost(Request("export", "1000"), {}, false, Started::kCgi);
  ASSERT_GT(host.pid, 0);
  ASSERT_GT(fcntl(host.out, F_SETPIPE_SZ, 4096), 0);
  std::string first;
  ASSERT_TRUE(ReadUntil(host.out, 100, &first));
  kill(host.pid, SIGTERM);
  const HostEnd end = AwaitHost(host);
  EXPECT_EQ(end.exit_status, 1) << end.err;
  EXPECT_NE(end.err.find("method export was not sent whole"), std::string::npos)
      << end.err;
  EXPECT_NE(end.err.find("bytes: it was asked to end by signal 15"),
            std::string::npos)
      << end.err;
  EXPECT_TRUE(TurnsFree(root_));
}

// |answer| with the time stamps of its header block (the export's file
// name) made alike, since two requests may fall in different seconds.
std::string WithoutStamps(const std::string& answer) {
  const size_t end = answer.find("\r\n\r\n");
  const std::string head = answer.substr(0, end);
  return std::regex_replace(head, std::regex("[0-9]{4}(-[0-9]{2}){5}"),
                            "STAMP") +
         (end == std::string::npos ? "" : answer.substr(end));
}

// The export as CGI, written straight into its worker's answer file, is the
// handler's document as the command line gets it, its header block given
// the length of the body that follows.
TEST_F(RequestBoundsTest, ACgiExportIsTheDocumentWithItsTrueLength) {
  ImportRecords(3000);
  for (const char* type : {"csv", "html"}) {
    SCOPED_TRACE(type);
    std::vector<std::string> request = Request("export", "-1");
    request.push_back(std::string("exporttype=") + type);
    const qumo::test::ProgramResult cli = qumo::test::RunWebapi(request);
    ASSERT_EQ(cli.exit_status, 0) << cli.err;
    const size_t end = cli.out.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << cli.out.substr(0, 200);
    const std::string body = cli.out.substr(end + 4);
    ASSERT_GT(body.size(), 100000u);
    const std::string expected =
        cli.out.substr(0, end + 2) +
        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    const Host host = StartHost(request, {}, false, Started::kCgi);
    ASSERT_GT(host.pid, 0);
    const HostEnd cgi = AwaitHost(host);
    ASSERT_TRUE(cgi.ended);
    EXPECT_EQ(cgi.exit_status, 0) << cgi.err;
    EXPECT_TRUE(WithoutStamps(cgi.out) == WithoutStamps(expected))
        << WithoutStamps(cgi.out).substr(0, 300) << "\nnot\n"
        << WithoutStamps(expected).substr(0, 300);
  }
}

// A turn is held for the work: a reader that takes nothing of its answer
// delays no other request.
TEST_F(RequestBoundsTest, AReaderThatDoesNotReadHoldsNoTurn) {
  ImportRecords(300);
  const Env limit = {{"QUMO_WEBAPI_MAX_QUERIES", "1"},
                     {"QUMO_WEBAPI_QUEUE_WAIT_MS", "100"}};
  for (const char* method : {"list", "export"}) {
    SCOPED_TRACE(method);
    const Host stalled = StartHost(Request(method, "1000"), limit);
    ASSERT_GT(stalled.pid, 0);
    // Its answer does not fit the pipe: the host waits for its reader.
    ASSERT_GT(fcntl(stalled.out, F_SETPIPE_SZ, 4096), 0);
    ASSERT_TRUE(Readable(stalled.out)) << "no answer began";
    const qumo::test::ProgramResult other =
        qumo::test::RunWebapi(Request("list"), limit);
    EXPECT_TRUE(Succeeded(other, false)) << other.out << other.err;
    const HostEnd end = AwaitHost(stalled);
    EXPECT_EQ(end.exit_status, 0) << end.err;
    EXPECT_GT(end.out.size(), 4096u);
    EXPECT_TRUE(Succeeded({0, end.out, ""}, std::string(method) == "export"));
  }
}

TEST_F(RequestBoundsTest, QueryOverItsMemoryBudgetIsAnsweredWith113) {
  if (qumo::common::UnderMemoryChecker()) {
    GTEST_SKIP() << "the host sets no memory budget under the address "
                    "sanitizer or valgrind, which need more address space "
                    "than one leaves";
  }
  // Some 3 MB of log text, where the budget allows 1 MiB.
  std::string lines;
  for (int i = 0; i < 20000; ++i) {
    lines += "1\t" + std::to_string(1704067200 + i) +
             "\tbackup\tReplication job " + std::to_string(i) +
             " finished after copying the share's changed blocks\n";
  }
  std::FILE* input = fmemopen(&lines[0], lines.size(), "r");
  ASSERT_NE(input, nullptr);
  ASSERT_EQ(QUMOLogImport(QUMO_LOG_KIND_DR, input, nullptr), 20000);
  std::fclose(input);
  const Env env = {{"QUMO_WEBAPI_QUERY_MEMORY_MB", "1"}};
  for (const char* method : {"list", "export"}) {
    const qumo::test::ProgramResult result =
        qumo::test::RunWebapi(Request(method, "-1"), env);
    EXPECT_EQ(result.exit_status, 0) << method << result.err;
    EXPECT_EQ(result.out, kOverBudget) << method << result.err;
    EXPECT_NE(result.err.find("passed its memory budget"), std::string::npos)
        << method << result.err;
    EXPECT_TRUE(TurnsFree(root_)) << method;
  }
  // With the default budget the same query is answered.
  EXPECT_TRUE(Succeeded(qumo::test::RunWebapi(Request("list", "-1")), false));
}

// Attacks on the turns by another local account.

struct AttackTally {
  int held = 0;
  int planted = 0;
};

// As nobody: lock every turn file below ROOT/run that can be opened, and
// plant a FIFO or a link to |outside|/target at each of turn.0 to turn.3
// that is missing, in every directory there.
std::string AttackTurns(const std::string& run, const std::string& outside) {
  AttackTally tally;
  std::vector<std::string> directories = {run};
  std::error_code error;
  for (fs::recursive_directory_iterator it(run, error), end;
       !error && it != end; it.increment(error)) {
    if (it->is_directory(error) && !it->is_symlink(error)) {
      directories.push_back(it->path().string());
    }
  }
  for (const std::string& directory : directories) {
    for (int turn = 0; turn < 4; ++turn) {
      const std::string file = directory + "/turn." + std::to_string(turn);
      const bool planted =
          turn % 2 == 1
              ? mkfifo(file.c_str(), 0666) == 0
              : symlink((outside + "/target").c_str(), file.c_str()) == 0;
      if (planted) ++tally.planted;
      const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
      if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) {
        ++tally.held;  // kept open: the lock lasts while this process does
      } else if (fd >= 0) {
        close(fd);
      }
    }
  }
  return "held " + std::to_string(tally.held) + ", planted " +
         std::to_string(tally.planted);
}

TEST_F(RequestBoundsTest, AnotherAccountCanNeitherHoldNorPlantTurnFiles) {
  const std::string why = qumo::test::WhyNoHostileAccount();
  if (!why.empty()) GTEST_SKIP() << why;
  const Env env = {{"QUMO_WEBAPI_MAX_QUERIES", "2"},
                   {"QUMO_WEBAPI_QUEUE_WAIT_MS", "300"}};
  // The first request makes the turn files.
  ASSERT_TRUE(Succeeded(qumo::test::RunWebapi(Request("list"), env), false));
  const std::map<std::string, std::string> run_before =
      qumo::test::TreeSnapshot(root_.Path("run"));
  const std::string run = root_.Path("run");
  const std::string outside = outside_;
  const qumo::test::NobodyHolding attack(
      [&] { return AttackTurns(run, outside); });
  EXPECT_EQ(attack.report(), "held 0, planted 0");
  for (const char* method : {"list", "export"}) {
    const HostEnd end = AwaitHost(StartHost(Request(method), env));
    EXPECT_TRUE(end.ended) << method << " hung";
    EXPECT_EQ(end.exit_status, 0) << method << end.err;
    EXPECT_NE(end.out, kBusy) << method;
    EXPECT_EQ(end.err.find("without a turn"), std::string::npos) << end.err;
  }
  EXPECT_EQ(qumo::test::TreeSnapshot(run), run_before);
}

// Whatever stands at a turn file's place that is not a regular file of the
// appliance's closed to others is never waited on, and never blocks.
TEST_F(RequestBoundsTest, EntriesThatAreNoTurnFilesAreNeverWaitedOn) {
  const bool root = geteuid() == 0;
  const passwd* nobody = getpwnam("nobody");
  const std::string outside = outside_;
  struct Case {
    const char* name;
    std::function<bool(const std::string&)> plant;
    bool needs_root;
  };
  const Case cases[] = {
      {"a FIFO",
       [](const std::string& file) { return mkfifo(file.c_str(), 0600) == 0; },
       false},
      {"a link",
       [&](const std::string& file) {
         return symlink((outside + "/target").c_str(), file.c_str()) == 0;
       },
       false},
      {"a directory",
       [](const std::string& file) { return mkdir(file.c_str(), 0700) == 0; },
       false},
      {"a file others may read",
       [](const std::string& file) {
         const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
         if (fd < 0) return false;
         fchmod(fd, 0644);
         return close(fd) == 0;
       },
       false},
      {"a file of another account",
       [&](const std::string& file) {
         const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
         if (fd < 0 || nobody == nullptr) return false;
         const bool given = fchown(fd, nobody->pw_uid, nobody->pw_gid) == 0;
         return close(fd) == 0 && given;
       },
       true},
  };
  const Env env = {{"QUMO_WEBAPI_MAX_QUERIES", "2"},
                   {"QUMO_WEBAPI_QUEUE_WAIT_MS", "300"}};
  // The first request makes turn.0, the first turn it tries.
  ASSERT_TRUE(Succeeded(qumo::test::RunWebapi(Request("list"), env), false));
  std::vector<std::string> files = TurnFiles(root_);
  ASSERT_EQ(files.size(), 1u);
  std::string skipped;
  for (const Case& c : cases) {
    if (c.needs_root && !root) {
      skipped += std::string(skipped.empty() ? "" : ", ") + c.name;
      continue;
    }
    ASSERT_EQ(unlink(files[0].c_str()), 0) << c.name;
    ASSERT_TRUE(c.plant(files[0])) << c.name;
    const HostEnd end = AwaitHost(StartHost(Request("list"), env));
    EXPECT_TRUE(end.ended) << c.name << " made the host hang";
    EXPECT_EQ(end.exit_status, 0) << c.name << end.err;
    EXPECT_EQ(end.out.rfind("{\"success\":true,", 0), 0u) << c.name << end.out;
    EXPECT_NE(end.err.find("turn.0"), std::string::npos) << c.name << end.err;
    EXPECT_NE(end.err.find("never waited on"), std::string::npos)
        << c.name << end.err;
    std::error_code ignored;
    fs::remove_all(files[0], ignored);
    // The next request makes the turn file anew.
    EXPECT_TRUE(Succeeded(qumo::test::RunWebapi(Request("list"), env), false))
        << c.name;
    struct stat status;
    ASSERT_EQ(lstat(files[0].c_str(), &status), 0) << c.name;
    EXPECT_TRUE(S_ISREG(status.st_mode)) << c.name;
    EXPECT_EQ(status.st_mode & 07777, 0600u) << c.name;
  }
  if (!skipped.empty()) {
    GTEST_SKIP() << "giving a file to another account needs root: " << skipped;
  }
}

// The turn directory is reached as every directory of the state root is:
// under a state root that another account owns, or reached through a
// directory it owns or can write, no turn is taken and nothing is made.
TEST_F(RequestBoundsTest,
       TheTurnDirectoryIsRefusedUnderAStateRootOthersCouldChange) {
  const std::string why = qumo::test::WhyNoHostileAccount();
  if (!why.empty()) GTEST_SKIP() << why;
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  struct Case {
    const char* name;
    mode_t way_mode;
    bool way_of_nobody;
    bool root_of_nobody;
    bool refused_at_root;  // else at the directory on the way
  };
  const Case cases[] = {
      {"a directory of nobody on the way", 0755, true, false, false},
      {"a directory on the way nobody can write", 0777, false, false, false},
      {"a state root of nobody", 0755, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string way = (fs::temp_directory_path() / "qumo-way-XXXXXX").string();
    ASSERT_NE(mkdtemp(&way[0]), nullptr);
    const std::string root = way + "/root";
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(chmod(way.c_str(), c.way_mode), 0);
    if (c.way_of_nobody) {
      ASSERT_EQ(chown(way.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    if (c.root_of_nobody) {
      ASSERT_EQ(chown(root.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    const std::map<std::string, std::string> before =
        qumo::test::TreeSnapshot(way);
    const HostEnd end = AwaitHost(
        StartHost(Request("list"),
                  {{"QUMO_ROOT", root}, {"QUMO_WEBAPI_MAX_QUERIES", "2"}}));
    EXPECT_TRUE(end.ended);
    const std::string refused = c.refused_at_root ? root : way;
    EXPECT_NE(end.err.find("served without a turn: refused " + refused + ": "),
              std::string::npos)
        << end.err;
    EXPECT_EQ(qumo::test::TreeSnapshot(way), before) << "nothing made";
    std::error_code ignored;
    fs::remove_all(way, ignored);
  }
}

// A turn directory, or the directory above it, that another account could
// write to is not used: the request is served without a turn, at once.
TEST_F(RequestBoundsTest, TurnDirectoriesOthersCanWriteAreNotUsed) {
  const std::string why = qumo::test::WhyNoHostileAccount();
  if (!why.empty()) GTEST_SKIP() << why;
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const std::string outside = outside_;
  struct Case {
    const char* name;
    std::function<void()> prepare;
  };
  const Case cases[] = {
      {"run open to all",
       [&] {
         mkdir(root_.Path("run").c_str(), 01777);
         chmod(root_.Path("run").c_str(), 01777);
       }},
      {"run of nobody",
       [&] {
         mkdir(root_.Path("run").c_str(), 0755);
         chown(root_.Path("run").c_str(), nobody->pw_uid, nobody->pw_gid);
       }},
      {"run a link",
       [&] { symlink(outside.c_str(), root_.Path("run").c_str()); }},
      {"turns of nobody",
       [&] {
         mkdir(root_.Path("run").c_str(), 0755);
         mkdir(root_.Path("run/qumo-turns").c_str(), 0700);
         chown(root_.Path("run/qumo-turns").c_str(), nobody->pw_uid,
               nobody->pw_gid);
       }},
      {"turns a link",
       [&] {
         mkdir(root_.Path("run").c_str(), 0755);
         symlink(outside.c_str(), root_.Path("run/qumo-turns").c_str());
       }},
  };
  for (const Case& c : cases) {
    std::error_code ignored;
    fs::remove_all(root_.Path("run"), ignored);
    c.prepare();
    const std::map<std::string, std::string> before =
        qumo::test::TreeSnapshot(root_.Path("run"));
    const HostEnd end = AwaitHost(StartHost(Request("list"), {}));
    EXPECT_TRUE(end.ended) << c.name;
    EXPECT_EQ(end.out.rfind("{\"success\":true,", 0), 0u) << c.name << end.out;
    EXPECT_NE(end.err.find("served without a turn"), std::string::npos)
        << c.name << end.err;
    EXPECT_EQ(qumo::test::TreeSnapshot(root_.Path("run")), before) << c.name;
  }
  std::error_code ignored;
  fs::remove_all(root_.Path("run"), ignored);
}

// The process's state letter as /proc says ('T' stopped), or 0 when gone.
char StateOf(pid_t pid) {
  std::FILE* file =
      std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (file == nullptr) return 0;
  char text[1024] = {};
  const size_t n = std::fread(text, 1, sizeof(text) - 1, file);
  std::fclose(file);
  const char* end = static_cast<const char*>(memrchr(text, ')', n));
  char state = 0;
  return end != nullptr && sscanf(end + 1, " %c", &state) == 1 ? state : 0;
}

// Another account's process can signal none of a request's: not the host,
// not its guard, not its worker. The host serves as the web API's own
// account, and keeps root in its saved ids, so a signal of nobody's is
// refused with EPERM and the request runs on to its end.
TEST_F(RequestBoundsTest, AnotherAccountCanSignalNoProcessOfARequest) {
  const std::string why = qumo::test::WhyNoHostileAccount();
  if (!why.empty()) GTEST_SKIP() << why;
  const AdoptedOrphans adopted;
  const Host host =
      StartHost(Request("list"), {{"QUMO_DELAY", "QUMOLogGet1=60000"}});
  ASSERT_GT(host.pid, 0);
  ASSERT_TRUE(qumo::test::WaitUntil(
      [&] { return DumpExists() && WorkerSleeps(host.pid); }));
  std::set<pid_t> processes = Descendants(host.pid);
  // The guard and its worker, and the host above them.
  EXPECT_GE(processes.size(), 2u);
  processes.insert(host.pid);
  const int signals[] = {SIGSTOP, SIGTERM, SIGKILL};
  const std::string refused = qumo::test::AsNobody([&] {
    std::string report;
    for (const pid_t pid : processes) {
      for (const int signal : signals) {
        const bool sent = kill(pid, signal) == 0;
        report += std::to_string(pid) + " " + strsignal(signal) + ": " +
                  (sent ? "sent" : strerror(errno)) + "\n";
      }
    }
    return report;
  });
  std::string expected;
  for (const pid_t pid : processes) {
    for (const int signal : signals) {
      expected += std::to_string(pid) + " " + strsignal(signal) + ": " +
                  strerror(EPERM) + "\n";
    }
  }
  EXPECT_EQ(refused, expected);
  for (const pid_t pid : processes) {
    const char state = StateOf(pid);
    EXPECT_TRUE(state != 0 && state != 'T' && state != 'Z')
        << pid << " is in state '" << state << "'";
  }
  ExpectEndedWhenAsked(host);
  EXPECT_TRUE(qumo::test::WaitUntil([&] { return TurnsFree(root_); }));
}

}  // namespace
