// qumo-serve: serves the disaster-recovery web API and its console over
// HTTP on the loopback interface with lighttpd (see qumo-serve(1)).
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "lighttpd_server.h"
#include "login.h"
#include "processes.h"
#include "safe_files.h"
#include "serve_options.h"
#include "shell_words.h"

namespace qumo::serve {
namespace {

constexpr const char* kDefaultWebapiAccount = "qumo-webapi";
// Bounds that only a hang reaches: lighttpd's start, its answer, its end.
constexpr int kPidFileTries = 50;
constexpr int kReadyTries = 100;
constexpr int kTryPauseMs = 100;
constexpr int kStopWaitMs = 10000;

[[noreturn]] void Die(const std::string& message) {
  fprintf(stderr, "qumo-serve: %s\n", message.c_str());
  exit(1);
}

void Note(const std::string& message) {
  fprintf(stderr, "qumo-serve: %s\n", message.c_str());
}

void Say(const std::string& message) {
  printf("qumo-serve: %s\n", message.c_str());
  fflush(stdout);
}

std::string NonEmptyEnv(const char* name) {
  const char* value = getenv(name);
  return value != nullptr ? value : "";
}

// Absolute and without "." or "..", its links left for the checks.
std::string AbsolutePath(const std::string& path) {
  std::string normal =
      std::filesystem::absolute(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

// Where this program's tree is: found relative to the program's own file,
// so that an installed tree works wherever it is copied.
struct Layout {
  std::string bin_dir;
  std::string web_dir;
  std::string lighttpd_template;
  std::string webapi;
  std::string tool;
  std::string views;
  std::string module;
  std::string command_name;  // this program as the hints print it
};

Layout FindLayout() {
  std::error_code error;
  const std::filesystem::path self =
      std::filesystem::canonical("/proc/self/exe", error);
  if (error) Die("cannot find its own file: " + error.message());
  const std::filesystem::path prefix = std::filesystem::weakly_canonical(
      self.parent_path() / QUMO_SERVE_PREFIX_FROM_BINDIR);
  Layout layout;
  layout.bin_dir = (prefix / QUMO_SERVE_BINDIR).string();
  const std::string data_dir = (prefix / QUMO_SERVE_DATA_DIR).string();
  layout.web_dir = data_dir + "/web";
  layout.lighttpd_template = data_dir + "/lighttpd.conf.in";
  layout.webapi = layout.bin_dir + "/qumo-webapi";
  layout.tool = layout.bin_dir + "/qumo-appliance";
  layout.views = layout.bin_dir + "/qumo-views";
  layout.module = NonEmptyEnv("QUMO_WEBAPI_MODULE");
  if (layout.module.empty()) {
    layout.module =
        (prefix / QUMO_SERVE_PLUGIN_DIR / "QUMO.DisasterRecovery.so").string();
  }
  layout.command_name = NonEmptyEnv("QUMO_SERVE_NAME");
  if (layout.command_name.empty()) {
    layout.command_name = ShellWord(layout.bin_dir + "/qumo-serve");
  }
  return layout;
}

// Everything a signal must undo, as far as the start has come.
struct Start {
  ServeOptions options;
  Layout layout;
  std::string root;
  std::string conf;
  HeldDirectory run_dir;     // the state root's serve/, once opened
  Child helper;              // the program running now (the demo, a check)
  Child server;              // the lighttpd started in the foreground
  pid_t server_pid = -1;     // the lighttpd started
  bool keep_server = false;  // a background server runs as asked
  std::string making_root;   // the demo state root being created
  bool serving = false;      // a foreground server serves
};

std::string StopCommand(const Start& start) {
  return start.layout.command_name + " --root " + ShellWord(start.root) +
         " --stop";
}

void RemoveTree(const std::string& path) {
  Child rm =
      StartProgram({"rm", "-rf", "--", path}, EnvironmentWith({}, {}), -1);
  if (rm.pid > 0) Reap(&rm);
}

// SIGHUP (the terminal closed), SIGINT and SIGTERM end qumo-serve whatever
// it is doing: the lighttpd it started is stopped (unless it was started
// in the background and runs as asked), a program it runs is ended, and a
// demo state root it was creating is removed. A foreground server that
// served and is stopped so ends with status 0.
[[noreturn]] void OnSignal(Start& start, int signal) {
  if (start.helper.pid > 0) {
    kill(start.helper.pid, SIGTERM);
    Reap(&start.helper);
  }
  if (start.server_pid < 0 && start.options.mode == Mode::kBackground &&
      !start.keep_server && start.run_dir.fd() >= 0) {
    start.server_pid = RunningServer(start.run_dir, start.conf);
  }
  if (start.server_pid > 0 && !start.keep_server) {
    kill(start.server_pid, SIGTERM);
    if (start.server.pid > 0) {
      Reap(&start.server);
    } else {
      const int pidfd = OpenProcess(start.server_pid);
      if (pidfd >= 0 && !WaitGone(pidfd, kStopWaitMs)) {
        kill(start.server_pid, SIGKILL);
      }
      if (pidfd >= 0) close(pidfd);
    }
    RemoveFileIn(start.run_dir, "lighttpd.pid");
    Note("stopped the server of " + start.root);
  }
  if (!start.making_root.empty()) {
    RemoveTree(start.making_root);
    Note("removed the unfinished demo state root " + start.making_root);
  }
  exit(start.serving ? 0 : 128 + signal);
}

// Runs |argv| to its end as the helper, a signal handled at once; its
// status.
int RunHelper(Start& start, const SignalWatch& signals,
              const std::vector<std::string>& argv,
              const std::vector<std::string>& env, int stdout_fd) {
  start.helper = StartProgram(argv, env, stdout_fd);
  if (start.helper.pid < 0) return 127;
  int signal = 0;
  if (WaitForEvent(signals, start.helper.pidfd, -1, &signal) ==
      Event::kSignal) {
    OnSignal(start, signal);
  }
  return Reap(&start.helper);
}

// Makes the state root's directory |relative| where missing and checks it,
// the root and every directory above it: a place another account could
// change is refused, with the reason, and nothing is made.
HeldDirectory MakeRootDirectory(const Start& start,
                                const std::string& relative) {
  HeldDirectory directory;
  switch (OpenStateRootDirectory(start.root, relative, true, &directory)) {
    case Reached::kOpened:
      return directory;
    case Reached::kRefused:
      Die("the state root " + start.root +
          " cannot be used (the line above says why)");
    case Reached::kAbsent:
    case Reached::kFailed:
      break;
  }
  Die("the state root " + start.root + " cannot be used: cannot make or open " +
      (relative.empty() ? start.root : start.root + "/" + relative) + ": " +
      strerror(errno));
}

// The user's state directory, as the management tool prints it.
std::string UsersStateRoot(const Start& start) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    Die("the user's state directory is unknown; give --root");
  }
  Child tool = StartProgram({start.layout.tool, "root"},
                            EnvironmentWith({}, {"QUMO_ROOT"}), pipe_fds[1]);
  close(pipe_fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof(buffer))) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    out.append(buffer, static_cast<size_t>(got));
  }
  close(pipe_fds[0]);
  if (tool.pid < 0 || Reap(&tool) != 0 || out.empty() || out.back() != '\n') {
    Die("the user's state directory is unknown; give --root");
  }
  out.pop_back();
  return out;
}

int DevNull() { return open("/dev/null", O_WRONLY | O_CLOEXEC); }

// Creates the demo state root when there is none.
void PrepareRoot(Start& start, const SignalWatch& signals) {
  struct stat status;
  if (stat(start.root.c_str(), &status) == 0) {
    if (!S_ISDIR(status.st_mode)) {
      Die("the state root " + start.root + " is no directory");
    }
    MakeRootDirectory(start, "");
    return;
  }
  Note("creating a demo state root in " + start.root);
  start.making_root = start.root;
  MakeRootDirectory(start, "");
  const int null = DevNull();
  const int status_of_demo = RunHelper(
      start, signals, {start.layout.tool, "demo", start.root},
      EnvironmentWith({{"QUMO_ROOT", start.root}}, {"QUMO_FAIL", "QUMO_DELAY"}),
      null);
  close(null);
  if (status_of_demo != 0) {
    RemoveTree(start.root);
    start.making_root.clear();
    Die("the demo state root could not be created");
  }
  start.making_root.clear();
}

bool CanEnter(const std::string& path) {
  return access(path.c_str(), X_OK) == 0;
}

// The account the web API serves as when run as root, which must exist;
// empty when not run as root and none is named. Looked up before anything
// is made.
std::string WebapiAccount() {
  const std::string named = NonEmptyEnv("QUMO_WEBAPI_USER");
  if (geteuid() != 0) return named;
  const std::string account = named.empty() ? kDefaultWebapiAccount : named;
  if (getpwnam(account.c_str()) != nullptr) return account;
  if (named.empty()) {
    Die("the web API's account " + account +
        " does not exist; make it with: adduser --system --group "
        "--no-create-home " +
        account + " (or name another account with QUMO_WEBAPI_USER)");
  }
  Die("the account " + account + " (QUMO_WEBAPI_USER) does not exist");
}

// Run as root, the host program serves as |account|, which reads the state
// root's configuration files, so it must reach the root.
void CheckAccountEntersRoot(const Start& start, const std::string& account) {
  if (geteuid() != 0) return;
  const struct passwd* entry = getpwnam(account.c_str());
  if (entry == nullptr ||
      !RunAsAccount(entry->pw_uid, entry->pw_gid, CanEnter, start.root)) {
    Die("the web API runs as " + account +
        ", who cannot enter the state root " + start.root +
        "; choose one every user can enter with --root");
  }
}

std::string UserName() {
  const struct passwd* entry = getpwuid(geteuid());
  return entry != nullptr ? entry->pw_name : std::to_string(geteuid());
}

// The login lighttpd asks for: the path of the users file, and of the
// password file to name when one is known.
struct Login {
  std::string users_file;
  std::string password_file;
};

Login PrepareLogin(const Start& start, LoginFiles* files) {
  std::string error;
  if (start.options.user_file.empty()) {
    if (!CheckOwnLogin(MakeRootDirectory(start, "serve/login"), files,
                       &error)) {
      Die(error);
    }
  }
  Login login{files->directory.PathOf(files->users_name), ""};
  if (start.options.user_file.empty()
          ? !LoginComplete(*files)
          : !StatusIn(files->directory, files->users_name)) {
    if (!MakeAccount(*files, &error)) Die(error);
    Note(std::string("made the account ") + kLoginUser + " in " +
         login.users_file);
  }
  const std::optional<struct stat> password =
      StatusIn(files->directory, files->password_name);
  if (password && S_ISREG(password->st_mode)) {
    login.password_file = files->directory.PathOf(files->password_name);
  }
  return login;
}

void ShowErrors(const Start& start) {
  Note("lighttpd did not start; the end of " + start.run_dir.path() +
       "/error.log:");
  fputs(TailOf(start.run_dir, "error.log", 20).c_str(), stderr);
}

// Waits (bounded) until the console answers, asking for a login as it
// must; false when lighttpd (|pidfd|) ended.
bool WaitReady(Start& start, const SignalWatch& signals, int pidfd) {
  for (int i = 0; i < kReadyTries; ++i) {
    if (WaitGone(pidfd, 0)) return false;
    if (AsksForLogin(start.options.port)) return true;
    int signal = 0;
    const Event event = WaitForEvent(signals, pidfd, kTryPauseMs, &signal);
    if (event == Event::kSignal) OnSignal(start, signal);
    if (event == Event::kEnded) return false;
  }
  return false;
}

void Announce(const Start& start, const Login& login) {
  const std::string url =
      "http://127.0.0.1:" + std::to_string(start.options.port) + "/";
  Say("serving the state root " + start.root);
  Say("the console is at " + url);
  Say("the web API is at " + url + "webapi/entry.cgi");
  if (!login.password_file.empty()) {
    Say(std::string("log in as ") + kLoginUser + " with the password in " +
        login.password_file + " (only " + UserName() + " can read it)");
  } else {
    Say("log in with an account of " + login.users_file);
  }
}

int StopServer(Start& start) {
  HeldDirectory run_dir;
  const Reached reached =
      OpenStateRootDirectory(start.root, "serve", false, &run_dir);
  if (reached == Reached::kRefused || reached == Reached::kFailed) {
    Die("the state root " + start.root +
        " cannot be used (the line above says why)");
  }
  const pid_t pid =
      reached == Reached::kOpened ? RunningServer(run_dir, start.conf) : -1;
  if (pid < 0) {
    Note("no server is running for " + start.root);
    return 0;
  }
  const int pidfd = OpenProcess(pid);
  kill(pid, SIGTERM);
  if (pidfd >= 0 && !WaitGone(pidfd, kStopWaitMs)) {
    Die("lighttpd (pid " + std::to_string(pid) + ") did not stop within 10 s");
  }
  RemoveFileIn(run_dir, "lighttpd.pid");
  Note("stopped the server of " + start.root + " (pid " + std::to_string(pid) +
       ")");
  return 0;
}

int ServeInBackground(Start& start, const SignalWatch& signals,
                      const std::string& lighttpd,
                      const std::vector<std::string>& env, const Login& login) {
  if (RunHelper(start, signals, {lighttpd, "-f", start.conf}, env, -1) != 0) {
    ShowErrors(start);
    return 1;
  }
  pid_t pid = -1;
  for (int i = 0; i < kPidFileTries && pid < 0; ++i) {
    pid = RunningServer(start.run_dir, start.conf);
    int signal = 0;
    if (pid < 0 &&
        WaitForEvent(signals, -1, kTryPauseMs, &signal) == Event::kSignal) {
      OnSignal(start, signal);
    }
  }
  if (pid < 0) {
    ShowErrors(start);
    return 1;
  }
  start.server_pid = pid;
  const int pidfd = OpenProcess(pid);
  if (pidfd < 0 || !WaitReady(start, signals, pidfd)) {
    ShowErrors(start);
    kill(pid, SIGTERM);
    return 1;
  }
  close(pidfd);
  start.keep_server = true;
  Announce(start, login);
  Say("running in the background (pid " + std::to_string(pid) +
      "); stop it with: " + StopCommand(start));
  return 0;
}

int ServeInForeground(Start& start, const SignalWatch& signals,
                      const std::string& lighttpd,
                      const std::vector<std::string>& env, const Login& login) {
  start.server = StartProgram({lighttpd, "-D", "-f", start.conf}, env, -1);
  if (start.server.pid < 0) Die("cannot start " + lighttpd);
  start.server_pid = start.server.pid;
  if (!WaitReady(start, signals, start.server.pidfd)) {
    ShowErrors(start);
    kill(start.server.pid, SIGTERM);
    Reap(&start.server);
    return 1;
  }
  Announce(start, login);
  const int every = start.options.retention_every;
  if (every > 0) {
    Say("running every stored retention policy every " + std::to_string(every) +
        " seconds");
  }
  Say("press Ctrl-C to stop, or run: " + StopCommand(start));
  start.serving = true;
  // The schedule of retention runs that the systemd timer keeps otherwise:
  // the tool's run of every stored policy, every |every| seconds of the
  // monotonic clock; a run that takes longer delays the next, none piles up.
  using Clock = std::chrono::steady_clock;
  Clock::time_point next = Clock::now() + std::chrono::seconds(every);
  for (;;) {
    int wait_ms = -1;
    if (every > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          next - Clock::now());
      wait_ms = static_cast<int>(std::max<long long>(0, left.count()));
    }
    int signal = 0;
    const Event event =
        WaitForEvent(signals, start.server.pidfd, wait_ms, &signal);
    if (event == Event::kSignal) OnSignal(start, signal);
    if (event == Event::kEnded) break;
    if (every > 0 && Clock::now() >= next) {
      RunHelper(start, signals,
                {start.layout.tool, "retention", "run", "--all", "--started-by",
                 "schedule"},
                env, -1);
      next = std::max(next + std::chrono::seconds(every), Clock::now());
    }
  }
  const int status = Reap(&start.server);
  RemoveFileIn(start.run_dir, "lighttpd.pid");
  return status;
}

int Serve(int argc, char** argv) {
  Start start;
  std::string error;
  bool usage = false;
  if (!ParseServeOptions(std::vector<std::string>(argv + 1, argv + argc),
                         getenv("QUMO_SERVE_PORT"), getenv("QUMO_ROOT"),
                         &start.options, &error, &usage)) {
    if (usage) fputs(UsageText(), stderr);
    Die(error);
  }
  if (start.options.help) {
    fputs(UsageText(), stdout);
    return 0;
  }
  // The operator's user file: another account must not be able to add a
  // login, nor read the hashes.
  LoginFiles login_files;
  if (!start.options.user_file.empty()) {
    start.options.user_file = AbsolutePath(start.options.user_file);
    if (!CheckUserFile(start.options.user_file, &login_files, &error)) {
      Die(error);
    }
  }
  if (start.options.check_only) return 0;

  start.layout = FindLayout();
  for (const std::string& program :
       {start.layout.webapi, start.layout.tool, start.layout.views}) {
    if (access(program.c_str(), X_OK) != 0) Die(program + " is missing");
  }
  if (access(start.layout.module.c_str(), R_OK) != 0) {
    Die("the plug-in " + start.layout.module + " is missing");
  }
  start.root = start.options.root;
  if (start.root.empty()) {
    start.root = geteuid() == 0 ? "/var/lib/qumo" : UsersStateRoot(start);
  }
  start.root = AbsolutePath(start.root);
  start.conf = start.root + "/serve/lighttpd.conf";
  if (start.options.mode == Mode::kStop) return StopServer(start);

  const std::string account = WebapiAccount();
  const SignalWatch signals;
  PrepareRoot(start, signals);
  CheckAccountEntersRoot(start, account);
  if (start.options.mode == Mode::kPrepare) {
    printf("%s\n", start.root.c_str());
    return 0;
  }
  // Root's lighttpd writes its logs and request bodies there: the
  // appliance's alone (mode 0700).
  start.run_dir = MakeRootDirectory(start, "serve");
  const pid_t running = RunningServer(start.run_dir, start.conf);
  if (running > 0) {
    Die("a server for " + start.root + " is running already (pid " +
        std::to_string(running) + "); stop it with: " + StopCommand(start));
  }
  if (PortInUse(start.options.port)) {
    Die("port " + std::to_string(start.options.port) +
        " on 127.0.0.1 is in use; choose another with --port");
  }
  const std::string lighttpd = FindLighttpd();
  if (lighttpd.empty()) Die("lighttpd is not installed");
  MakeRootDirectory(start, "serve/upload");
  const Login login = PrepareLogin(start, &login_files);

  std::map<std::string, std::string> passed;
  for (const std::string& name : PassedVariables()) {
    passed[name] = NonEmptyEnv(name.c_str());
  }
  passed["QUMO_WEBAPI_USER"] = account;
  if (!WriteConfiguration(start.run_dir, start.layout.lighttpd_template,
                          PassEnvText(passed), &error)) {
    Die(error);
  }
  std::map<std::string, std::string> settings = {
      {"QUMO_SERVE_PORT", std::to_string(start.options.port)},
      {"QUMO_SERVE_WEB_DIR", start.layout.web_dir},
      {"QUMO_SERVE_RUN_DIR", start.run_dir.path()},
      {"QUMO_ROOT", start.root},
      {"QUMO_SERVE_WEBAPI", start.layout.webapi},
      {"QUMO_WEBAPI_MODULE", start.layout.module},
      {"QUMO_SERVE_VIEWS", start.layout.views},
      {"QUMO_SERVE_USER_FILE", login.users_file}};
  if (!account.empty()) settings["QUMO_WEBAPI_USER"] = account;
  const std::vector<std::string> env = EnvironmentWith(settings, {});
  const int null = DevNull();
  const int checked =
      RunHelper(start, signals, {lighttpd, "-tt", "-f", start.conf}, env, null);
  close(null);
  if (checked != 0) Die("lighttpd refuses the configuration " + start.conf);

  return start.options.mode == Mode::kBackground
             ? ServeInBackground(start, signals, lighttpd, env, login)
             : ServeInForeground(start, signals, lighttpd, env, login);
}

}  // namespace
}  // namespace qumo::serve

int main(int argc, char** argv) {
  // The checks of the file-safety library say what they refuse in the
  // system log, and here on stderr too.
  openlog("qumo-serve", LOG_PERROR, LOG_USER);
  return qumo::serve::Serve(argc, argv);
}
