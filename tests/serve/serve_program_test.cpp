// The server command qumo-serve as its user runs it, from the build tree,
// and scripts/serve around it:
// - SIGHUP (the terminal closed), SIGINT or SIGTERM stops lighttpd, sent to
//   qumo-serve alone or to its whole process group as a terminal does;
// - a start that is interrupted stops the lighttpd it started, and removes
//   the demo state root it was creating;
// - bad options are refused, by scripts/serve as by qumo-serve;
// - the stop command printed at a start works as printed, from anywhere
//   and without the environment of the start;
// - scripts/serve refuses a build directory it cannot write;
// - the login it makes: a yescrypt hash, both files 0600, and lighttpd
//   asking every request for it;
// - a users file that another account could replace or read is refused,
//   and nothing is made or started (as root, with nobody attacking).
#include <crypt.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/hostile_account.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/wait.h"

namespace qumo::test {
namespace {

namespace fs = std::filesystem;

const std::string kServer = QUMO_SERVE_PROGRAM;
const std::string kRepo = QUMO_SOURCE_DIR;
const std::string kBuild = QUMO_BUILD_DIR;
const std::string kScriptsServe = kRepo + "/scripts/serve";

using Env = std::vector<std::pair<std::string, std::string>>;

// The account the web API serves as when the tests run as root: the
// appliance's own where the machine has it, else nobody.
std::string WebapiAccount() {
  return getpwnam("qumo-webapi") != nullptr ? "qumo-webapi" : "nobody";
}

bool IsRoot() { return geteuid() == 0; }

ProgramResult RunWith(std::vector<std::string> args, Env env = {},
                      std::vector<std::string> unset = {}) {
  ProgramRun run;
  run.args = std::move(args);
  run.env = std::move(env);
  run.unset_env = std::move(unset);
  return RunProgram(run);
}

// A port on 127.0.0.1 that nobody listens on right now, below the range
// the kernel gives outgoing connections (32768 and up), so that no
// client's socket takes it before the server binds it.
int FreePort() {
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<int> ports(20000, 32767);
  for (;;) {
    const int port = ports(random);
    const ProgramResult probe =
        RunWith({"/bin/bash", "-c",
                 "(exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) + ")"});
    if (probe.exit_status != 0) return port;
  }
}

// The start time of process |pid| (field 22 of its stat), empty when it is
// gone or a zombie; with the pid it names one process for good.
std::string ProcessStart(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t end = stat.rfind(") ");
  if (end == std::string::npos) return "";
  std::istringstream fields(stat.substr(end + 2));
  std::vector<std::string> values;
  for (std::string field; fields >> field;) values.push_back(field);
  if (values.size() < 20 || values[0] == "Z") return "";
  return values[19];
}

// One process for good: its pid and start time.
struct Process {
  pid_t pid = -1;
  std::string start;
  bool Running() const {
    return pid > 0 && !start.empty() && ProcessStart(pid) == start;
  }
};

Process ProcessOf(pid_t pid) { return {pid, ProcessStart(pid)}; }

// The text after "stop it with: " or "or run: " in |out|.
std::string PrintedStopCommand(const std::string& out) {
  std::string command;
  for (const std::string& line : SplitLines(out)) {
    for (const char* marker : {"stop it with: ", "or run: "}) {
      const size_t at = line.find(marker);
      if (at != std::string::npos) command = line.substr(at + strlen(marker));
    }
  }
  return command;
}

std::string ModeOf(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return "missing";
  char text[8];
  snprintf(text, sizeof(text), "%04o", status.st_mode & 07777);
  return text;
}

void WriteFileWithMode(const std::string& path, const std::string& content,
                       mode_t mode) {
  std::ofstream(path) << content;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qumo-serve-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    work_ = pattern;
    ASSERT_EQ(chmod(work_.c_str(), 0755), 0);
  }

  void TearDown() override {
    for (const Process& process : started_) {
      if (process.Running()) kill(process.pid, SIGKILL);
    }
    for (const pid_t child : children_) waitpid(child, nullptr, 0);
    std::error_code ignored;
    fs::remove_all(work_, ignored);
  }

  // A new directory |name| of the test's own, 0755.
  std::string Dir(const std::string& name) {
    const std::string path = work_ + "/" + name;
    fs::create_directories(path);
    chmod(path.c_str(), 0755);
    return path;
  }

  // Env for every start: the web API's account when run as root.
  static Env StartEnv(Env extra = {}) {
    if (IsRoot()) extra.emplace_back("QUMO_WEBAPI_USER", WebapiAccount());
    return extra;
  }

  // Starts |args| in a session of its own, its standard output and error
  // into |out|; the child is reaped by WaitExit or at the end.
  pid_t StartInSession(const std::vector<std::string>& args, const Env& env,
                       const std::string& out) {
    const pid_t pid = fork();
    if (pid == 0) {
      setsid();
      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
      for (const auto& [name, value] : env)
        setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> argv;
      for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    children_.push_back(pid);
    started_.push_back(ProcessOf(pid));
    return pid;
  }

  // The exit status of the child |pid| (128 plus a signal's number).
  int WaitExit(pid_t pid) {
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    children_.erase(std::remove(children_.begin(), children_.end(), pid),
                    children_.end());
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  }

  // Until a line of the file |path| holds |text|.
  static void WaitForText(const std::string& path, const std::string& text) {
    ASSERT_TRUE(WaitUntil([&] {
      return ReadFile(path).find(text) != std::string::npos;
    })) << "no \""
        << text << "\" in " << path << ": " << ReadFile(path);
  }

  // Until the file |path| exists and is not empty; its first line.
  static std::string WaitForFile(const std::string& path) {
    EXPECT_TRUE(WaitUntil([&] { return !ReadFile(path).empty(); }))
        << path << " did not appear";
    const std::vector<std::string> lines = SplitLines(ReadFile(path));
    return lines.empty() ? "" : lines[0];
  }

  // The lighttpd serving |root|, once it is up; killed at the end.
  Process LighttpdOf(const std::string& root) {
    const std::string pid_text = WaitForFile(root + "/serve/lighttpd.pid");
    const Process lighttpd = ProcessOf(std::stoi(pid_text));
    EXPECT_TRUE(lighttpd.Running()) << "the lighttpd of " << root;
    const std::string args =
        ReadFile("/proc/" + std::to_string(lighttpd.pid) + "/cmdline");
    EXPECT_NE(args.find(root + "/serve/lighttpd.conf"), std::string::npos)
        << "pid " << lighttpd.pid << " is not the lighttpd of " << root;
    started_.push_back(lighttpd);
    return lighttpd;
  }

  // Notes |pid| (read from |path| once written) for the end.
  Process Started(const std::string& path) {
    const Process process = ProcessOf(std::stoi(WaitForFile(path)));
    started_.push_back(process);
    return process;
  }

  static void WaitGone(const Process& process) {
    EXPECT_TRUE(WaitUntil([&] { return !process.Running(); }))
        << "process " << process.pid << " still runs";
  }

  // A copy of the server command in a prefix of its own, using the build's
  // host program, plug-in and console, with |tool| in place of the build's
  // management tool.
  std::string ServerCopy(const std::string& prefix, const std::string& tool) {
    fs::create_directories(prefix + "/bin");
    fs::create_directories(prefix + "/lib/qumo");
    fs::create_directories(prefix + "/share");
    fs::copy_file(kServer, prefix + "/bin/qumo-serve");
    fs::create_symlink(WebapiProgram(), prefix + "/bin/qumo-webapi");
    fs::create_symlink(tool, prefix + "/bin/qumo-appliance");
    fs::create_symlink(kBuild + "/bin/qumo-views", prefix + "/bin/qumo-views");
    fs::create_symlink(kBuild + "/lib/qumo/webapi",
                       prefix + "/lib/qumo/webapi");
    fs::create_symlink(kBuild + "/share/qumo", prefix + "/share/qumo");
    return prefix + "/bin/qumo-serve";
  }

  // A shell script |path| with |body|, executable.
  static void Script(const std::string& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
  }

  // Stops the server of |root| by its own command.
  static void Stop(const std::string& root) {
    RunWith({kServer, "--root", root, "--stop"});
  }

  std::string work_;
  std::vector<Process> started_;
  std::vector<pid_t> children_;
};

TEST_F(ServeTest, SignalStopsForegroundServer) {
  struct Case {
    int signal;
    bool to_group;
  };
  for (const Case& c : {Case{SIGHUP, false}, Case{SIGHUP, true},
                        Case{SIGINT, true}, Case{SIGTERM, false}}) {
    const std::string label = std::string(strsignal(c.signal)) +
                              (c.to_group ? " to the group" : " to qumo-serve");
    SCOPED_TRACE(label);
    const std::string dir =
        Dir(std::to_string(c.signal) + (c.to_group ? "g" : "s"));
    const std::string root = dir + "/root";
    const std::string out = dir + "/out";
    const pid_t server = StartInSession(
        {kServer, "--root", root, "--port", std::to_string(FreePort())},
        StartEnv(), out);
    WaitForText(out, "qumo-serve: press Ctrl-C to stop");
    const Process lighttpd = LighttpdOf(root);
    ASSERT_EQ(kill(c.to_group ? -server : server, c.signal), 0);
    EXPECT_EQ(WaitExit(server), 0) << ReadFile(out);
    WaitGone(lighttpd);
    EXPECT_FALSE(fs::exists(root + "/serve/lighttpd.pid"))
        << "the pid file is left behind";
    EXPECT_NE(
        ReadFile(out).find("qumo-serve: serving the state root " + root + "\n"),
        std::string::npos)
        << "the start does not name its state root: " << ReadFile(out);
  }
}

// Serving in the foreground, qumo-serve keeps the schedule of retention
// runs itself: every stored policy is run, again and again, as the
// schedule; the runs' lines are the server's.
TEST_F(ServeTest, ForegroundServerRunsEveryStoredPolicyOnItsSchedule) {
  const std::string root = Dir("scheduled") + "/root";
  const std::string out = Dir("scheduled-out") + "/out";
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  const Env tool_env = {{"QUMO_ROOT", root}, {"TZ", "UTC0"}};
  const std::string policy =
      R"({"prefix":"Share#","name":"s","policyType":1,"recently":1})";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"target", "add", "Share", "s"},
        {"snapshot", "take", "Share", "s", "--time", "1685577600"},
        {"snapshot", "take", "Share", "s", "--time", "1685581200"},
        {"retention", "put-raw", "policy", "Share#", "s", policy}}) {
    std::vector<std::string> command = {ApplianceTool()};
    command.insert(command.end(), args.begin(), args.end());
    const ProgramResult made = RunWith(command, tool_env);
    ASSERT_EQ(made.exit_status, 0) << made.err;
  }
  const pid_t server =
      StartInSession({kServer, "--root", root, "--port",
                      std::to_string(FreePort()), "--retention-every", "1"},
                     StartEnv(), out);
  WaitForText(out,
              "qumo-serve: running every stored retention policy "
              "every 1 seconds");
  const Process lighttpd = LighttpdOf(root);
  WaitForText(out, "Share s: target_present, kept 1, removed 1\n");
  WaitForText(out, "Share s: target_present, kept 1, removed 0\n");
  ASSERT_EQ(kill(server, SIGTERM), 0);
  EXPECT_EQ(WaitExit(server), 0) << ReadFile(out);
  WaitGone(lighttpd);
  const ProgramResult runs =
      RunWith({ApplianceTool(), "runs", "type=Share", "name=s"}, tool_env);
  EXPECT_NE(runs.out.find(R"("started_by":"schedule")"), std::string::npos)
      << runs.out;
  EXPECT_EQ(runs.out.find(R"("started_by":"save")"), std::string::npos)
      << "every run was the schedule's: " << runs.out;
}

// SIGHUP while lighttpd starts (it never answers here): it is stopped.
TEST_F(ServeTest, InterruptedStartStopsLighttpd) {
  const std::string dir = Dir("start");
  const std::string bin = Dir("start/fake-bin");
  // -tt checks the configuration; anything else starts the fake server.
  Script(bin + "/lighttpd", "[ \"$1\" = -tt ] && exit 0\necho $$ >'" + dir +
                                "/lighttpd.started'\nexec sleep 600\n");
  const std::string root = Dir("start/root");
  const pid_t server = StartInSession(
      {kServer, "--root", root, "--port", std::to_string(FreePort())},
      StartEnv({{"PATH", bin + ":" + getenv("PATH")}}), dir + "/out");
  const Process lighttpd = Started(dir + "/lighttpd.started");
  ASSERT_EQ(kill(server, SIGHUP), 0);
  EXPECT_EQ(WaitExit(server), 129) << ReadFile(dir + "/out");
  WaitGone(lighttpd);
  EXPECT_NE(
      ReadFile(dir + "/out").find("qumo-serve: stopped the server of " + root),
      std::string::npos)
      << ReadFile(dir + "/out");
}

// SIGHUP while the demo state root is made: the tool making it is ended,
// the unfinished root removed, and nothing is served.
TEST_F(ServeTest, InterruptedDemoRootIsRemoved) {
  const std::string dir = Dir("demo");
  // The build's tool, but for its demo command, which waits for a signal.
  Script(dir + "/tool", "if [ \"$1\" = demo ]; then echo $$ >'" + dir +
                            "/demo.started'; exec sleep 600; fi\nexec '" +
                            ApplianceTool() + "' \"$@\"\n");
  const std::string server_copy = ServerCopy(dir + "/prefix", dir + "/tool");
  const std::string root = dir + "/root";
  const pid_t server = StartInSession(
      {server_copy, "--root", root, "--port", std::to_string(FreePort())},
      StartEnv(), dir + "/out");
  const Process demo = Started(dir + "/demo.started");
  ASSERT_TRUE(fs::is_directory(root)) << "the demo state root was not begun";
  ASSERT_EQ(kill(server, SIGHUP), 0);
  EXPECT_EQ(WaitExit(server), 129) << ReadFile(dir + "/out");
  WaitGone(demo);
  EXPECT_FALSE(fs::exists(root)) << "the unfinished demo state root is left";
  EXPECT_NE(
      ReadFile(dir + "/out")
          .find("qumo-serve: removed the unfinished demo state root " + root),
      std::string::npos);
}

// Bad options: refused with the same sentence by qumo-serve and through
// scripts/serve.
TEST_F(ServeTest, BadOptionsRefused) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--port", "abc"}, "qumo-serve: not a port number: abc"},
      {{"--port", "0"}, "qumo-serve: not a port number: 0"},
      {{"--port", "65536"}, "qumo-serve: not a port number: 65536"},
      {{"--port=8080x", "--background"},
       "qumo-serve: not a port number: 8080x"},
      {{"--port"}, "qumo-serve: --port needs a value"},
      {{"--root"}, "qumo-serve: --root needs a value"},
      {{"--user-file"}, "qumo-serve: --user-file needs a value"},
      {{"--bogus"}, "qumo-serve: unknown argument: --bogus"},
      {{"--retention-every", "hourly"},
       "qumo-serve: --retention-every needs seconds from 0 to 604800: hourly"},
      {{"--retention-every=604801"},
       "qumo-serve: --retention-every needs seconds from 0 to 604800"},
  };
  const std::vector<std::vector<std::string>> commands = {
      {kServer}, {kScriptsServe, "--no-build", "--build-dir", kBuild}};
  for (const Case& c : cases) {
    for (const std::vector<std::string>& command : commands) {
      std::vector<std::string> args = command;
      args.insert(args.end(), c.args.begin(), c.args.end());
      SCOPED_TRACE(args.front() + " " + c.message);
      const ProgramResult result = RunWith(args);
      EXPECT_EQ(result.exit_status, 1) << result.err;
      EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
      EXPECT_EQ(result.out, "");
    }
  }
  const ProgramResult help = RunWith({kServer, "--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_EQ(help.out.rfind("usage: qumo-serve [--port N]", 0), 0u) << help.out;
  const ProgramResult unknown = RunWith({kServer, "--bogus"});
  EXPECT_EQ(unknown.err.rfind("usage: qumo-serve", 0), 0u)
      << "an unknown argument shows the usage first: " << unknown.err;
}

// COMMAND --port P --background on a state root set through the
// environment, not an option; then its printed stop command, run from /
// with nothing of the start's environment, stops it. A second start
// refuses, printing the same command.
TEST_F(ServeTest, StopCommandWorksAsPrinted) {
  const std::vector<std::vector<std::string>> commands = {
      {kServer}, {kScriptsServe, "--no-build", "--build-dir", kBuild}};
  int number = 0;
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command.front());
    const std::string root =
        Dir(std::to_string(++number) + "/state root's $HOME");
    std::vector<std::string> args = command;
    args.insert(args.end(),
                {"--port", std::to_string(FreePort()), "--background"});
    const ProgramResult start = RunWith(args, StartEnv({{"QUMO_ROOT", root}}));
    ASSERT_EQ(start.exit_status, 0) << start.err;
    const Process lighttpd = LighttpdOf(root);
    EXPECT_NE(
        start.out.find("qumo-serve: serving the state root " + root + "\n"),
        std::string::npos)
        << start.out;
    const std::string stop = PrintedStopCommand(start.out);
    EXPECT_EQ(stop.rfind('/', 0), 0u) << "not an absolute path: " << stop;

    args[args.size() - 2] = std::to_string(FreePort());
    const ProgramResult again = RunWith(args, StartEnv({{"QUMO_ROOT", root}}));
    EXPECT_EQ(again.exit_status, 1) << "a second server started for " << root;
    EXPECT_EQ(PrintedStopCommand(again.err), stop) << again.err;

    const ProgramResult stopped =
        RunWith({"/usr/bin/env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                 "/bin/bash", "-c", "cd / && " + stop});
    EXPECT_EQ(stopped.exit_status, 0) << stop << ": " << stopped.err;
    EXPECT_NE(stopped.err.find("qumo-serve: stopped the server of " + root),
              std::string::npos)
        << stopped.err;
    WaitGone(lighttpd);
  }
}

// A build directory of another account (here root's, for nobody) or one
// that is read-only: scripts/serve says so and what to do, and serves
// nothing.
TEST_F(ServeTest, UnwritableBuildDirRefused) {
  const std::string build = Dir("others-build");
  const std::string root = work_ + "/root";
  WriteFileWithMode(build + "/CMakeCache.txt", "", 0644);
  WriteFileWithMode(build + "/build.log", "", 0644);
  std::vector<std::string> args = {
      "/usr/bin/env",   "-u",
      "QUMO_BUILD_DIR", kScriptsServe,
      "--build-dir",    build,
      "--root",         root,
      "--port",         std::to_string(FreePort())};
  if (IsRoot()) {
    if (AsNobody([] {
          return access(kScriptsServe.c_str(), R_OK | X_OK) == 0 ? "yes" : "no";
        }) != "yes") {
      GTEST_SKIP() << "nobody cannot read " << kScriptsServe;
    }
    args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=nobody",
                               "--regid=nogroup", "--clear-groups"});
  } else {
    chmod((build + "/CMakeCache.txt").c_str(), 0444);
    chmod((build + "/build.log").c_str(), 0444);
    chmod(build.c_str(), 0555);
  }
  const ProgramResult result = RunWith(args);
  chmod(build.c_str(), 0755);
  EXPECT_EQ(result.exit_status, 1) << result.err;
  EXPECT_NE(result.err.find("serve: cannot build in " + build + ": "),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find(" is not writable by "), std::string::npos);
  EXPECT_NE(result.err.find("--build-dir DIR"), std::string::npos);
  EXPECT_NE(result.err.find("--no-build"), std::string::npos);
  EXPECT_FALSE(fs::exists(root)) << "scripts/serve went on to serve " << root;
}

// Whether |password| is the one |hash| was made from.
bool HashMatches(const std::string& hash, const std::string& password) {
  struct crypt_data data = {};
  const char* again =
      crypt_rn(password.c_str(), hash.c_str(), &data, sizeof(data));
  return again != nullptr && hash == again;
}

// The status code of GET |url|, with |login| ("name:password") or none.
std::string StatusOf(const std::string& url, const std::string& login) {
  std::vector<std::string> args = {"/usr/bin/curl", "-sS", "-o",
                                   "/dev/null",     "-w",  "%{http_code}",
                                   "--max-time",    "30"};
  if (!login.empty()) args.insert(args.end(), {"-u", login});
  args.push_back(url);
  return RunWith(args).out;
}

// The account qumo-serve makes, for the state root or in a user file that
// does not exist yet: a yescrypt hash of a random password, both files
// 0600, and lighttpd asking every request for it.
TEST_F(ServeTest, MadeLoginIsYescryptForTheServingAccountAlone) {
  const std::string made = Dir("made");
  chmod(made.c_str(), 0700);
  struct Case {
    const char* label;
    std::vector<std::string> options;
    std::string users;
    std::string password;
  };
  const std::string own_root = work_ + "/own";
  const Case cases[] = {
      {"the state root's own",
       {"--root", own_root},
       own_root + "/serve/login/users",
       own_root + "/serve/login/password"},
      {"an operator's file to make",
       {"--root", work_ + "/other", "--user-file", made + "/users"},
       made + "/users",
       made + "/users.password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const int port = FreePort();
    std::vector<std::string> args = {kServer, "--port", std::to_string(port),
                                     "--background"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProgramResult start = RunWith(args, StartEnv());
    ASSERT_EQ(start.exit_status, 0) << start.err;
    const std::string root = c.options[1];
    LighttpdOf(root);
    EXPECT_NE(
        start.err.find("qumo-serve: made the account admin in " + c.users),
        std::string::npos)
        << start.err;
    EXPECT_NE(
        start.out.find("qumo-serve: log in as admin with the password in " +
                       c.password + " (only "),
        std::string::npos)
        << start.out;
    EXPECT_EQ(ModeOf(c.users), "0600");
    EXPECT_EQ(ModeOf(c.password), "0600");
    const std::vector<std::string> users = SplitLines(ReadFile(c.users));
    ASSERT_EQ(users.size(), 1u);
    ASSERT_EQ(users[0].rfind("admin:$y$", 0), 0u) << users[0];
    const std::vector<std::string> password = SplitLines(ReadFile(c.password));
    ASSERT_EQ(password.size(), 1u);
    EXPECT_EQ(password[0].size(), 24u);
    EXPECT_TRUE(HashMatches(users[0].substr(6), password[0]));
    EXPECT_FALSE(HashMatches(users[0].substr(6), password[0] + "x"));

    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    EXPECT_EQ(StatusOf(url, ""), "401");
    EXPECT_EQ(StatusOf(url, "admin:" + password[0] + "x"), "401");
    EXPECT_EQ(StatusOf(url, "admin:" + password[0]), "200");
    // The web API serves as the account named for it.
    const std::string pass_env = ReadFile(root + "/serve/pass-env.conf");
    EXPECT_EQ(pass_env.find("\"QUMO_WEBAPI_USER\" => env.QUMO_WEBAPI_USER") !=
                  std::string::npos,
              IsRoot())
        << pass_env;
    Stop(root);
  }
  // A second start keeps the account it made.
  const std::string users = ReadFile(own_root + "/serve/login/users");
  const ProgramResult again =
      RunWith({kServer, "--root", own_root, "--port",
               std::to_string(FreePort()), "--background"},
              StartEnv());
  ASSERT_EQ(again.exit_status, 0) << again.err;
  LighttpdOf(own_root);
  EXPECT_EQ(again.err.find("made the account"), std::string::npos) << again.err;
  EXPECT_EQ(ReadFile(own_root + "/serve/login/users"), users);
  Stop(own_root);
}

// Users files, or the directory of one to be made, that another account
// could change, replace or read are refused with a sentence saying why,
// before anything is made.
TEST_F(ServeTest, UnsafeUserFilesRefused) {
  const std::string dir = Dir("users");
  const std::string hash = "someone:$6$salt$hash\n";
  const std::string file = dir + "/users";
  WriteFileWithMode(file, hash, 0600);
  const std::string open = Dir("users/open");
  chmod(open.c_str(), 0777);
  WriteFileWithMode(open + "/users", hash, 0600);
  const std::string sticky = Dir("users/sticky");
  chmod(sticky.c_str(), 01777);
  const std::string kept = Dir("users/kept");
  WriteFileWithMode(kept + "/users", hash, 0600);
  WriteFileWithMode(kept + "/users.password", "secret\n", 0644);
  const std::string linked = Dir("users/linked");
  fs::create_symlink(file, linked + "/users");
  struct Case {
    std::string file;
    mode_t mode;  // given to |file| first, unless 0
    std::string message;
  };
  const Case cases[] = {
      {file, 0664,
       "qumo-serve: other accounts may change the user file " + file +
           "; make it writable by its owner only"},
      {file, 0646,
       "qumo-serve: other accounts may change the user file " + file},
      {file, 0644,
       "qumo-serve: other accounts may read the user file " + file +
           "; make it readable by its owner alone: chmod 600 " + file},
      {file, 0640, "qumo-serve: other accounts may read the user file " + file},
      {open + "/users", 0,
       "qumo-serve: other accounts may replace the user file " + open +
           "/users: its directory is open to them"},
      {open + "/new", 0,
       "qumo-serve: other accounts may write " + open +
           ", where the user file " + open + "/new would be made"},
      {sticky + "/new", 0,
       "qumo-serve: other accounts may write " + sticky +
           ", where the user file " + sticky + "/new would be made"},
      {dir + "/none/users", 0,
       "qumo-serve: the directory of the user file " + dir +
           "/none/users does not exist"},
      {kept + "/users", 0,
       "qumo-serve: other accounts may read the password file " + kept +
           "/users.password; make it readable by "
           "its owner alone: chmod 600 " +
           kept + "/users.password"},
      {linked + "/users", 0,
       "qumo-serve: the user file " + linked + "/users is a symbolic link"},
  };
  const std::map<std::string, std::string> before = TreeSnapshot(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " " + c.message);
    if (c.mode != 0) {
      ASSERT_EQ(chmod(c.file.c_str(), c.mode), 0);
    }
    for (const char* mode : {"--check", "--background"}) {
      const ProgramResult result =
          RunWith({kServer, "--root", work_ + "/root", "--port", "1",
                   "--user-file", c.file, mode},
                  StartEnv());
      EXPECT_EQ(result.exit_status, 1) << mode << ": " << result.err;
      EXPECT_NE(result.err.find(c.message), std::string::npos)
          << mode << ": " << result.err;
    }
    if (c.mode != 0) chmod(c.file.c_str(), 0600);
  }
  EXPECT_EQ(TreeSnapshot(dir), before) << "refused, yet something was made";
  EXPECT_FALSE(fs::exists(work_ + "/root"));
  // A refusal on the way names the place and why on the line before.
  const ProgramResult walked =
      RunWith({kServer, "--user-file", open + "/users", "--check"});
  EXPECT_NE(walked.err.find("qumo-serve: refused " + open +
                            ": other accounts can write it (mode 0777)\n"),
            std::string::npos)
      << walked.err;
  // The file itself, 0600 in a directory of its owner's, passes.
  EXPECT_EQ(RunWith({kServer, "--user-file", file, "--check"}).exit_status, 0);
}

// Run as root the web API serves as an account of its own, which must
// exist; QUMO_WEBAPI_USER names another.
TEST_F(ServeTest, WebapiAccountMustExist) {
  if (!IsRoot()) GTEST_SKIP() << "the web API changes its account only as root";
  const std::string root = work_ + "/root";
  const ProgramResult named =
      RunWith({kServer, "--root", root, "--prepare"},
              {{"QUMO_WEBAPI_USER", "qumo-no-such-account"}});
  EXPECT_EQ(named.exit_status, 1);
  EXPECT_NE(named.err.find("qumo-serve: the account qumo-no-such-account "
                           "(QUMO_WEBAPI_USER) does not exist"),
            std::string::npos)
      << named.err;
  EXPECT_FALSE(fs::exists(root)) << "the demo state root was made anyway";
  const ProgramResult unnamed =
      RunWith({kServer, "--root", root, "--prepare"}, {}, {"QUMO_WEBAPI_USER"});
  if (getpwnam("qumo-webapi") == nullptr) {
    EXPECT_EQ(unnamed.exit_status, 1);
    EXPECT_NE(unnamed.err.find("the web API's account qumo-webapi does not "
                               "exist; make it with: adduser --system "
                               "--group --no-create-home qumo-webapi"),
              std::string::npos)
        << unnamed.err;
  } else {
    EXPECT_EQ(unnamed.exit_status, 0) << unnamed.err;
    EXPECT_EQ(unnamed.out, root + "\n");
  }
}

// As root on a machine without the account qumo-webapi (a copy of /etc
// without it, mounted over /etc in a mount namespace of its own, so that
// the machine's accounts stay as they are): scripts/serve makes the
// account, says so, and the web API answers as that account.
TEST_F(ServeTest, ScriptsServeMakesAMissingWebapiAccount) {
  if (!IsRoot()) GTEST_SKIP() << "making an account needs root";
  const std::string dir = work_;
  ASSERT_EQ(RunWith({"/bin/cp", "-a", "/etc", dir + "/etc"}).exit_status, 0);
  ASSERT_EQ(
      RunWith({"/bin/sed", "-i", "/^qumo-webapi:/d", dir + "/etc/passwd",
               dir + "/etc/group", dir + "/etc/shadow", dir + "/etc/gshadow"})
          .exit_status,
      0);
  const char* script = R"(
    set -euo pipefail
    dir=$1 port=$2 serve=$3 build_dir=$4
    mount --bind "$dir/etc" /etc
    ! getent passwd qumo-webapi >/dev/null || { echo "the account is still there" >&2; exit 1; }
    serve=("$serve" --no-build --build-dir "$build_dir" --root "$dir/root")
    "${serve[@]}" --port "$port" --background 2>"$dir/serve.err" >/dev/null ||
      { cat "$dir/serve.err" >&2; exit 1; }
    status=0
    curl -sS -o "$dir/answer" --max-time 60 --noproxy "*" --config -       "http://127.0.0.1:$port/webapi/entry.cgi?api=QUMO.DisasterRecovery.Log&version=1&method=list&limit=1"       <<<"user = \"admin:$(cat "$dir/root/serve/login/password")\"" || status=1
    "${serve[@]}" --stop >/dev/null 2>&1 || status=1
    getent passwd qumo-webapi >"$dir/account" || status=1
    exit $status
  )";
  const ProgramResult served =
      RunWith({"/usr/bin/unshare", "--mount", "--propagation", "private", "--",
               "/bin/bash", "-c", script, "bash", dir,
               std::to_string(FreePort()), kScriptsServe, kBuild});
  ASSERT_EQ(served.exit_status, 0) << served.err;
  EXPECT_NE(ReadFile(dir + "/serve.err")
                .find("serve: making the system account qumo-webapi, which "
                      "the web API runs as\n"),
            std::string::npos)
      << ReadFile(dir + "/serve.err");
  const std::string account = ReadFile(dir + "/account");
  EXPECT_EQ(account.rfind("qumo-webapi:x:", 0), 0u) << account;
  EXPECT_NE(account.find(":QUMO web API:/nonexistent:/usr/sbin/nologin\n"),
            std::string::npos)
      << account;
  EXPECT_EQ(ReadFile(dir + "/answer").rfind("{\"success\":true,", 0), 0u)
      << ReadFile(dir + "/answer");
  EXPECT_NE(getpwnam("qumo-webapi"), nullptr)
      << "the machine's own account qumo-webapi is gone";
}

// Attacks on the login by another local account, nobody: it must not be
// able to put a users file of its own in place of the operator's, nor read
// the hashes. Each start is refused before anything is made or started.
class ServeAttackTest : public ServeTest {
 protected:
  void SetUp() override {
    ServeTest::SetUp();
    const std::string why = WhyNoHostileAccount();
    if (!why.empty()) GTEST_SKIP() << why;
  }

  static std::string Shell(const std::string& script) {
    const ProgramResult result = RunWith({"/bin/sh", "-c", script});
    return result.exit_status == 0 ? "done" : "failed: " + result.err;
  }

  // Starts the server on |users| and expects it refused with |message|,
  // nothing below |watched| changed and nothing started.
  void ExpectRefused(const std::string& users, const std::string& watched,
                     const std::string& message) {
    const std::map<std::string, std::string> before = TreeSnapshot(watched);
    const std::string root = work_ + "/root";
    const ProgramResult result =
        RunWith({kServer, "--root", root, "--port", std::to_string(FreePort()),
                 "--user-file", users, "--background"},
                StartEnv());
    EXPECT_EQ(result.exit_status, 1) << result.err;
    EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
    EXPECT_EQ(TreeSnapshot(watched), before);
    EXPECT_FALSE(fs::exists(root)) << "a refused start made its state root";
  }
};

// A line of nobody's own account "evil".
const char kEvilLine[] = "evil:$6$evil$hash";

TEST_F(ServeAttackTest, UserFileSwappedThroughDirectoryOfNobody) {
  const std::string dir = Dir("nobodys");
  const passwd* nobody = getpwnam("nobody");
  ASSERT_EQ(chown(dir.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  WriteFileWithMode(dir + "/users", "admin:$6$salt$hash\n", 0600);
  // nobody can put its own file in the operator's place...
  EXPECT_EQ(AsNobody([&] {
              return Shell("echo '" + std::string(kEvilLine) + "' >'" + dir +
                           "/evil' && mv -f '" + dir + "/evil' '" + dir +
                           "/users'");
            }),
            "done");
  // ...so the place is refused, whatever stands there now.
  ExpectRefused(dir + "/users", work_,
                "qumo-serve: refused " + dir + ": it belongs to uid " +
                    std::to_string(nobody->pw_uid));
  ExpectRefused(dir + "/users", work_,
                "other accounts may replace the user file " + dir + "/users");
}

TEST_F(ServeAttackTest, UserFileSwappedThroughRenamedDirectory) {
  const std::string parent = Dir("open");
  ASSERT_EQ(chmod(parent.c_str(), 0777), 0);
  const std::string dir = Dir("open/login");
  WriteFileWithMode(dir + "/users", "admin:$6$salt$hash\n", 0600);
  ExpectRefused(dir + "/users", work_,
                "qumo-serve: refused " + parent +
                    ": other accounts can write it (mode 0777)");
  // The refusal matters: nobody can rename root's 0755 directory away and
  // put one of its own, with its own users file, in its place.
  EXPECT_EQ(AsNobody([&] {
              return Shell("mv '" + dir + "' '" + parent + "/old' && mkdir '" +
                           dir + "' && echo '" + kEvilLine + "' >'" + dir +
                           "/users' && chmod 600 '" + dir + "/users'");
            }),
            "done");
  ExpectRefused(dir + "/users", work_, "qumo-serve: refused " + parent);
}

TEST_F(ServeAttackTest, WorldReadableUserFileRefused) {
  const std::string dir = Dir("readable");
  const std::string users = dir + "/users";
  WriteFileWithMode(users, "admin:$6$salt$hash\n", 0644);
  EXPECT_EQ(AsNobody([&] { return ReadFile(users); }), "admin:$6$salt$hash\n")
      << "nobody can read the hashes of a 0644 users file";
  ExpectRefused(users, work_,
                "qumo-serve: other accounts may read the user file " + users +
                    "; make it readable by its owner alone: chmod 600 " +
                    users);
}

// A users file that nobody owns (and so may rewrite at will), in a
// directory of root's.
TEST_F(ServeAttackTest, UserFileOfNobodyRefused) {
  const std::string dir = Dir("owned");
  const std::string users = dir + "/users";
  WriteFileWithMode(users, "admin:$6$salt$hash\n", 0600);
  const passwd* nobody = getpwnam("nobody");
  ASSERT_EQ(chown(users.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  EXPECT_EQ(
      AsNobody([&] {
        return Shell("echo '" + std::string(kEvilLine) + "' >>'" + users + "'");
      }),
      "done");
  ExpectRefused(
      users, work_,
      "qumo-serve: the user file " + users + " belongs to another account");
}

}  // namespace
}  // namespace qumo::test
