// What another local account can make the appliance's root processes do to
// files: links, directories and FIFOs planted where the host program and
// the tool create, open or remove files, names forged as leftovers, a dump
// replaced while a request reads it, and state roots that another account
// could change. The built host program and tool run as root; the account
// "nobody" attacks through setpriv. Every case checks that a root-owned
// directory outside the state root is unchanged, that no text of its
// root-only file reached an answer or a log line, and that no temporary
// file was left behind.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/state_root.h"
#include "tests/support/wait.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Env = std::vector<std::pair<std::string, std::string>>;

constexpr char kSetpriv[] = "/usr/bin/setpriv";

constexpr char kReadFailed[] = R"({"success":false,"error":{"code":1002}})";
constexpr char kWriteFailed[] = R"({"success":false,"error":{"code":1003}})";
constexpr char kRealUser[] = "real-user";
constexpr char kForgedUser[] = "forged-user";
constexpr char kSecretMark[] = "ROOT-ONLY-SECRET";

struct Account {
  uid_t uid = 0;
  gid_t gid = 0;
};

bool FindNobody(Account* account) {
  const passwd* entry = getpwnam("nobody");
  if (entry == nullptr || entry->pw_uid == 0) return false;
  account->uid = entry->pw_uid;
  account->gid = entry->pw_gid;
  return true;
}

std::string MakeTempDirectory(const std::string& prefix, mode_t mode) {
  std::string pattern =
      (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (mkdtemp(&pattern[0]) == nullptr) {
    throw std::runtime_error("cannot create " + pattern);
  }
  chmod(pattern.c_str(), mode);
  return pattern;
}

void WriteFileWithMode(const std::string& path, const std::string& content,
                       mode_t mode) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
  chmod(path.c_str(), mode);
}

bool Exists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(&text[0]);
  pointers.push_back(nullptr);
  return pointers;
}

// The environment of this process, changed by |env|, without
// GATEWAY_INTERFACE (the programs run from the command line).
std::vector<std::string> ChildEnvironment(const Env& env) {
  std::map<std::string, std::string> vars;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const size_t equals = text.find('=');
    if (equals != std::string::npos) {
      vars[text.substr(0, equals)] = text.substr(equals + 1);
    }
  }
  vars.erase("GATEWAY_INTERFACE");
  for (const auto& [name, value] : env) vars[name] = value;
  std::vector<std::string> result;
  for (const auto& [name, value] : vars) result.push_back(name + "=" + value);
  return result;
}

// A program started in the background, its output going to files of
// |work|, so that a test can act while it runs. One that is still running
// when the object goes is killed.
class StartedProgram {
 public:
  StartedProgram(const std::string& work, std::vector<std::string> args,
                 const Env& env = {}) {
    static int serial = 0;
    const std::string base = work + "/run" + std::to_string(++serial);
    out_ = base + ".out";
    err_ = base + ".err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> environment = ChildEnvironment(env);
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = Pointers(environment);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr,
                                    argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + args[0]);
  }
  ~StartedProgram() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Reap(true);
    }
  }
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  bool Running() { return pid_ > 0 && !Reap(false); }

  // Waits for the end, up to a bound only a hang reaches; a program still
  // running then is killed, and the result says so.
  qumo::test::ProgramResult Finish() {
    qumo::test::WaitUntil([this] { return !Running(); });
    qumo::test::ProgramResult result{status_, qumo::test::ReadFile(out_),
                                     qumo::test::ReadFile(err_)};
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Reap(true);
      result.exit_status = -1;
      result.err += "\n[still running after the bound: killed]";
    }
    return result;
  }

 private:
  bool Reap(bool block) {
    int status = 0;
    const pid_t ended = waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (ended != pid_) return false;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
    return true;
  }

  pid_t pid_ = -1;
  int status_ = -1;
  std::string out_;
  std::string err_;
};

// Waits, up to the bound only a hang reaches, until |done| holds or
// |program| has ended; whether |done| held.
template <typename Condition>
bool AwaitWhileRunning(StartedProgram* program, Condition done) {
  qumo::test::WaitUntil([&] { return done() || !program->Running(); });
  return done();
}

// A directory of root's outside every state root: two files anyone may
// read and one only root may, whose lines are shaped like dumped records,
// so that a reader tricked into reading it would answer them.
class Decoy {
 public:
  Decoy() : path_(MakeTempDirectory("qumo-decoy-", 0755)) {
    WriteFileWithMode(path_ + "/keep-1", "a file of root's\n", 0644);
    WriteFileWithMode(path_ + "/keep-2", "another file of root's\n", 0644);
    WriteFileWithMode(
        secret(),
        std::string("3\t1\t2024/01/01 00:00:00\tdecoy\tsecret-user\t") +
            kSecretMark + " record\n" + kSecretMark + " line without fields\n",
        0600);
    before_ = Snapshot();
  }
  ~Decoy() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  Decoy(const Decoy&) = delete;
  Decoy& operator=(const Decoy&) = delete;

  const std::string& path() const { return path_; }
  std::string secret() const { return path_ + "/secret"; }
  const std::string& before() const { return before_; }

  // Every entry with its type, mode, owner, link count and content.
  std::string Snapshot() const {
    std::vector<std::string> entries;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(path_, error)) {
      struct stat status;
      const std::string file = entry.path().string();
      if (lstat(file.c_str(), &status) != 0) continue;
      std::ostringstream line;
      line << entry.path().filename().string() << " mode " << std::oct
           << status.st_mode << std::dec << " owner " << status.st_uid << ":"
           << status.st_gid << " links " << status.st_nlink << " content ["
           << (S_ISREG(status.st_mode) ? qumo::test::ReadFile(file) : "")
           << "]";
      entries.push_back(line.str());
    }
    std::sort(entries.begin(), entries.end());
    std::string text;
    for (const std::string& entry : entries) text += entry + "\n";
    return text;
  }

 private:
  std::string path_;
  std::string before_;
};

// The log store's database held with an exclusive lock, so that a dump
// started meanwhile waits inside the log store with its file open. The
// store is switched to a rollback journal first, whose exclusive lock keeps
// readers out (a write-ahead log would let them read).
class LogStoreGate {
 public:
  explicit LogStoreGate(const std::string& database) {
    if (sqlite3_open_v2(database.c_str(), &db_, SQLITE_OPEN_READWRITE,
                        nullptr) != SQLITE_OK ||
        !Execute("PRAGMA journal_mode=DELETE") || !Execute("BEGIN EXCLUSIVE")) {
      throw std::runtime_error("cannot lock " + database);
    }
  }
  ~LogStoreGate() { Open(); }
  LogStoreGate(const LogStoreGate&) = delete;
  LogStoreGate& operator=(const LogStoreGate&) = delete;

  void Open() {
    if (db_ == nullptr) return;
    Execute("COMMIT");
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  bool Execute(const char* sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  sqlite3* db_ = nullptr;
};

// The file beginning with |prefix| that some process holds open, or "".
std::string FileHeldOpen(const std::string& prefix) {
  std::error_code error;
  for (const auto& process : fs::directory_iterator("/proc", error)) {
    const std::string pid = process.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code fd_error;
    for (const auto& fd :
         fs::directory_iterator(process.path() / "fd", fd_error)) {
      std::error_code link_error;
      const std::string target =
          fs::read_symlink(fd.path(), link_error).string();
      if (!link_error && target.compare(0, prefix.size(), prefix) == 0) {
        return target;
      }
    }
  }
  return "";
}

// Files a run may have left inside |root|: dumps in its temporary
// directory and the temporary files of replaced files and new stores.
std::vector<std::string> TemporaryFiles(const std::string& root) {
  std::vector<std::string> found;
  const std::string tmp = root + "/tmp";
  std::error_code error;
  for (auto entry = fs::recursive_directory_iterator(
           root, fs::directory_options::skip_permission_denied, error);
       entry != fs::recursive_directory_iterator(); entry.increment(error)) {
    if (error) break;
    const std::string path = entry->path().string();
    const std::string name = entry->path().filename().string();
    const bool dump =
        entry->path().parent_path() == tmp && name.rfind("qumolog", 0) == 0;
    if (dump || name.find(".new.") != std::string::npos) {
      found.push_back(path.substr(root.size() + 1));
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Every directory inside |root| (not |root| itself), not through links.
std::vector<std::string> DirectoriesIn(const std::string& root) {
  std::vector<std::string> found;
  std::error_code error;
  for (auto entry = fs::recursive_directory_iterator(root, error);
       entry != fs::recursive_directory_iterator(); entry.increment(error)) {
    if (error) break;
    if (entry->is_directory(error) && !entry->is_symlink(error)) {
      found.push_back(entry->path().string());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::string ListDirectory(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(directory, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& name : names) text += name + " ";
  return text;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

// The server command, beside the tool in the build.
std::string ServeProgram() {
  return fs::path(qumo::test::ApplianceTool()).parent_path() / "qumo-serve";
}

// The id and start time of a process that has ended, as a name of a file
// that process made would carry them.
std::string GoneMaker() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return std::to_string(pid) + ".4242";
}

class FileSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) {
      GTEST_SKIP() << "the attacks run the programs as root and the attacker "
                      "as another account, which needs root";
    }
    if (access(kSetpriv, X_OK) != 0 || !FindNobody(&nobody_)) {
      GTEST_SKIP() << "the attacker runs as the account nobody through "
                   << kSetpriv << ", which this machine lacks";
    }
    work_ = MakeTempDirectory("qumo-safety-", 0700);
    decoy_ = std::make_unique<Decoy>();
    root_ = std::make_unique<qumo::test::ScopedStateRoot>();
  }

  void TearDown() override {
    if (decoy_ == nullptr) return;
    EXPECT_EQ(decoy_->Snapshot(), decoy_->before())
        << "a directory outside the state root changed";
    if (root_ != nullptr) ExpectNothingLeftIn(root_->path());
    root_.reset();
    decoy_.reset();
    std::error_code ignored;
    fs::remove_all(work_, ignored);
  }

  const std::string& root() const { return root_->path(); }
  std::string InRoot(const std::string& relative) const {
    return root_->Path(relative);
  }

  // Runs |script| with sh as the attacker, its arguments $1...; its exit
  // status.
  int AsNobody(const std::string& script,
               const std::vector<std::string>& args = {}) {
    std::vector<std::string> command = {
        kSetpriv,
        "--reuid=" + std::to_string(nobody_.uid),
        "--regid=" + std::to_string(nobody_.gid),
        "--clear-groups",
        "/bin/sh",
        "-c",
        script,
        "attacker"};
    command.insert(command.end(), args.begin(), args.end());
    StartedProgram attacker(work_, command);
    return attacker.Finish().exit_status;
  }

  std::vector<std::string> HostCommand(const std::string& api,
                                       const std::string& method,
                                       const std::vector<std::string>& params) {
    std::vector<std::string> command = {qumo::test::WebapiProgram(),
                                        "--module",
                                        qumo::test::ModuleFile(),
                                        "api=QUMO.DisasterRecovery." + api,
                                        "version=1",
                                        "method=" + method};
    command.insert(command.end(), params.begin(), params.end());
    return command;
  }

  qumo::test::ProgramResult Host(const std::string& api,
                                 const std::string& method,
                                 const std::vector<std::string>& params = {},
                                 const Env& env = {}) {
    StartedProgram host(work_, HostCommand(api, method, params), env);
    return Checked(host.Finish());
  }

  qumo::test::ProgramResult Tool(std::vector<std::string> args,
                                 const Env& env = {}) {
    args.insert(args.begin(), qumo::test::ApplianceTool());
    StartedProgram tool(work_, args, env);
    return Checked(tool.Finish());
  }

  // No root-only text reaches an answer or a log line.
  qumo::test::ProgramResult Checked(const qumo::test::ProgramResult& result) {
    EXPECT_FALSE(Contains(result.out, kSecretMark)) << result.out;
    EXPECT_FALSE(Contains(result.err, kSecretMark)) << result.err;
    return result;
  }

  void AddRealRecord() {
    const auto added = Tool({"log", "add", "info", kRealUser, "a real event"});
    ASSERT_EQ(added.exit_status, 0) << added.err;
  }

  // Makes |path| a link to the decoy or a directory of the attacker's. The
  // attacker tries first; where it may not (the directory that holds
  // |path| is not its to write), root plants the same and hands it to the
  // attacker, standing for what an earlier layout or a careless
  // administrator left there. Whether the attacker could.
  bool Plant(const std::string& path, bool as_link) {
    const bool by_attacker =
        AsNobody(as_link ? "ln -sT \"$1\" \"$2\"" : "mkdir -m 0777 \"$2\"",
                 {decoy_->path(), path}) == 0;
    if (!by_attacker) {
      std::error_code ignored;
      fs::remove_all(path, ignored);
      fs::create_directories(fs::path(path).parent_path());
      const int made = as_link ? symlink(decoy_->path().c_str(), path.c_str())
                               : mkdir(path.c_str(), 0777);
      EXPECT_EQ(made, 0) << path;
      chmod(path.c_str(), 0777);
      lchown(path.c_str(), nobody_.uid, nobody_.gid);
    }
    return by_attacker;
  }

  void ExpectNothingLeftIn(const std::string& state_root) {
    EXPECT_EQ(TemporaryFiles(state_root), std::vector<std::string>())
        << "temporary files left in " << state_root;
  }

  Account nobody_;
  std::string work_;
  std::unique_ptr<Decoy> decoy_;
  std::unique_ptr<qumo::test::ScopedStateRoot> root_;
};

// After every kind of use, no directory of the state root is one that
// another account can create anything in. The turn directory of the host
// is left to the host's own tests.
TEST_F(FileSafetyTest, NoDirectoryOfTheRootTakesFilesOfAnotherAccount) {
  AddRealRecord();
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{
           {"target", "add", "Share", "projects"},
           {"snapshot", "take", "Share", "projects", "--time", "1700000000"},
           {"conf", "set", "max_snapshot_per_lun", "10"},
           {"limits", "set", "Share", "20"},
           {"log", "dump"}}) {
    const auto run = Tool(args);
    ASSERT_EQ(run.exit_status, 0) << args[0] << ": " << run.err;
  }
  EXPECT_TRUE(Contains(Host("Log", "list").out, "\"total\":1"));
  EXPECT_EQ(Host("Log", "export", {"exporttype=csv"}).exit_status, 0);
  const auto set =
      Host("Retention", "set",
           {"type=Share", "name=projects", "policyType=0", "hourly=1",
            "daily=1", "weekly=1", "monthly=1", "yearly=1"});
  EXPECT_EQ(Trimmed(set.out), R"({"success":true,"data":null})") << set.err;
  const auto zone = Host("Retention", "set_timezone",
                         {"type=Share", "name=projects", "posixTz=UTC0"});
  EXPECT_EQ(Trimmed(zone.out), R"({"success":true,"data":null})") << zone.err;

  const std::string turns = InRoot("run");
  std::vector<std::string> writable;
  for (const std::string& directory : DirectoriesIn(root())) {
    if (directory.compare(0, turns.size(), turns) == 0) continue;
    // Any one of a file, a link and a directory made is a failure.
    const int status = AsNobody(
        "touch \"$1/planted-file\" 2>/dev/null && exit 0;"
        "ln -s \"$2\" \"$1/planted-link\" 2>/dev/null && exit 0;"
        "mkdir \"$1/planted-dir\" 2>/dev/null && exit 0; exit 1",
        {directory, decoy_->path()});
    if (status == 0) writable.push_back(directory.substr(root().size() + 1));
  }
  EXPECT_EQ(writable, std::vector<std::string>())
      << "another account could plant files there";
}

// A link to a directory of root's, or a directory of another account's, at
// each place where the stand-in keeps files: where the place itself must
// be the appliance's, its use is refused with a message naming it; a place
// that is no longer used is left alone. Either way nothing is made or
// removed in the decoy or in the planted directory.
TEST_F(FileSafetyTest, LinksAndForeignDirectoriesAtEachPlaceAreRefused) {
  struct Case {
    const char* place;
    bool link;
    // Made by root before the plant, as the programs would make them.
    std::vector<const char*> made_first;
    // The use; its answer or exit status says refused or not.
    std::vector<std::string> tool;
    const char* host_method;  // a Log method, or null
    bool refused;
  };
  const Case cases[] = {
      {"tmp", true, {}, {"log", "dump"}, "list", true},
      {"tmp", false, {}, {"log", "dump"}, "list", true},
      {"tmp/.creators", true, {"tmp"}, {"log", "dump"}, "list", false},
      {"tmp/.creators", false, {"tmp"}, {"log", "dump"}, "list", false},
      {"var/log/qumolog",
       true,
       {},
       {"log", "add", "info", "u", "e"},
       "list",
       true},
      {"var/log/qumolog",
       false,
       {},
       {"log", "add", "info", "u", "e"},
       "list",
       true},
      {"var/log/qumolog/.creators",
       true,
       {"var/log/qumolog"},
       {"log", "add", "info", "u", "e"},
       nullptr,
       false},
      {"var/log/qumolog/.creators",
       false,
       {"var/log/qumolog"},
       {"log", "add", "info", "u", "e"},
       nullptr,
       false},
      {"var/lib/qumoretention",
       true,
       {},
       {"target", "add", "Share", "s"},
       nullptr,
       true},
      {"var/lib/qumoretention",
       false,
       {},
       {"target", "add", "Share", "s"},
       nullptr,
       true},
      {"var/lib/qumoretention/.creators",
       true,
       {"var/lib/qumoretention"},
       {"target", "add", "Share", "s"},
       nullptr,
       false},
      {"var/lib/qumoretention/.creators",
       false,
       {"var/lib/qumoretention"},
       {"target", "add", "Share", "s"},
       nullptr,
       false},
      {"etc.defaults",
       true,
       {},
       {"conf", "set", "max_snapshot_per_lun", "9"},
       nullptr,
       true},
      {"etc", false, {}, {"limits", "set", "Share", "9"}, nullptr, true},
  };
  for (const Case& c : cases) {
    const std::string label =
        std::string(c.place) + (c.link ? " as a link" : " as a directory");
    SCOPED_TRACE(label);
    const qumo::test::ScopedStateRoot case_root;
    const auto in_root = [&](const std::string& relative) {
      return case_root.Path(relative);
    };
    if (std::string(c.place).rfind("var/log", 0) != 0) {
      const auto added =
          Tool({"log", "add", "info", kRealUser, "a real event"});
      ASSERT_EQ(added.exit_status, 0) << added.err;
    }
    for (const char* directory : c.made_first) {
      if (std::string(directory) == "tmp") {
        ASSERT_EQ(Tool({"log", "dump"}).exit_status, 0);
      } else {
        fs::create_directories(in_root(directory));
        chmod(in_root(directory).c_str(), 0755);
      }
    }
    const std::string path = in_root(c.place);
    const bool by_attacker = Plant(path, c.link);
    EXPECT_FALSE(by_attacker) << "the attacker could plant it itself";
    const std::string planted = c.link ? "" : ListDirectory(path);

    const auto tool = Tool(c.tool);
    if (c.refused) {
      EXPECT_EQ(tool.exit_status, 1) << tool.out << tool.err;
      EXPECT_TRUE(Contains(tool.err, "refused")) << tool.err;
    } else {
      EXPECT_EQ(tool.exit_status, 0) << tool.err;
    }
    if (c.host_method != nullptr) {
      const auto host = Host("Log", c.host_method);
      if (c.refused) {
        EXPECT_EQ(Trimmed(host.out), kReadFailed) << host.err;
        EXPECT_TRUE(Contains(host.err, "refused")) << host.err;
      } else {
        EXPECT_TRUE(Contains(host.out, "\"total\":1")) << host.out << host.err;
      }
    }
    if (!c.link) {
      EXPECT_EQ(ListDirectory(path), planted)
          << "something was made in the planted directory";
    }
    EXPECT_EQ(decoy_->Snapshot(), decoy_->before());
    ExpectNothingLeftIn(case_root.path());
  }
}

// A name of the state root's temporary directory that carries the maker of
// a gone process is removed as a leftover, whatever it is, and never
// through it: a link or a second name of a file of root's goes, and the
// file stays as it was.
TEST_F(FileSafetyTest, ForgedLeftoversAreRemovedWithoutTouchingWhatTheyName) {
  AddRealRecord();
  ASSERT_EQ(Tool({"log", "dump"}).exit_status, 0) << "makes tmp";
  struct Case {
    const char* label;
    std::function<int(const std::string& name)> plant;
    bool removed;
  };
  const std::string keep = decoy_->path() + "/keep-1";
  const Case cases[] = {
      {"a link to a file of root's",
       [&](const std::string& name) {
         return symlink(keep.c_str(), name.c_str());
       },
       true},
      {"a link to a directory of root's",
       [&](const std::string& name) {
         return symlink(decoy_->path().c_str(), name.c_str());
       },
       true},
      {"a second name of a file of root's",
       [&](const std::string& name) {
         return link(keep.c_str(), name.c_str());
       },
       true},
      {"a FIFO",
       [&](const std::string& name) { return mkfifo(name.c_str(), 0666); },
       true},
      {"a directory",
       [&](const std::string& name) { return mkdir(name.c_str(), 0700); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = InRoot("tmp/qumolog." + GoneMaker() + ".Forged");
    ASSERT_EQ(c.plant(name), 0) << name;
    const auto list = Host("Log", "list");
    EXPECT_TRUE(Contains(list.out, "\"total\":1")) << list.out << list.err;
    EXPECT_EQ(Exists(name), !c.removed);
    EXPECT_EQ(decoy_->Snapshot(), decoy_->before());
    if (Exists(name)) rmdir(name.c_str());
  }
}

// While a request waits inside the log store with its dump open, the dump's
// name is replaced: the attacker may not, and whatever stands there when
// the module reads (a link to root's file, a second name of it, the
// attacker's own file with a forged record, a FIFO) is not read: the
// request answers that the log could not be read, and the name goes.
TEST_F(FileSafetyTest, ADumpReplacedWhileItIsWrittenIsNotRead) {
  struct Case {
    const char* label;
    std::function<void(const std::string& name)> replace;
  };
  const auto give_to_attacker = [&](const std::string& path) {
    lchown(path.c_str(), nobody_.uid, nobody_.gid);
  };
  const Case cases[] = {
      {"a link to root's file",
       [&](const std::string& name) {
         ASSERT_EQ(symlink(decoy_->secret().c_str(), name.c_str()), 0);
         give_to_attacker(name);
       }},
      {"a second name of root's file",
       [&](const std::string& name) {
         ASSERT_EQ(link(decoy_->secret().c_str(), name.c_str()), 0);
       }},
      {"the attacker's own file",
       [&](const std::string& name) {
         WriteFileWithMode(name,
                           std::string("1\t1\t2024/01/01 00:00:00\th\t") +
                               kForgedUser + "\tforged event\n",
                           0644);
         give_to_attacker(name);
       }},
      {"a FIFO",
       [&](const std::string& name) {
         ASSERT_EQ(mkfifo(name.c_str(), 0666), 0);
         give_to_attacker(name);
       }},
  };
  AddRealRecord();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    LogStoreGate gate(InRoot("var/log/qumolog/drlog.db"));
    StartedProgram host(work_, HostCommand("Log", "list", {}));
    std::string dump;
    ASSERT_TRUE(AwaitWhileRunning(&host, [&] {
      dump = FileHeldOpen(InRoot("tmp/qumolog"));
      return !dump.empty();
    })) << "the request never opened its dump";
    EXPECT_NE(AsNobody("rm -f \"$1\"; echo forged > \"$1\"", {dump}), 0)
        << "the attacker could replace the dump";
    const std::string staged = InRoot("staged");
    c.replace(staged);
    ASSERT_EQ(rename(staged.c_str(), dump.c_str()), 0);
    gate.Open();
    const auto run = Checked(host.Finish());
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(Trimmed(run.out), kReadFailed) << run.err;
    EXPECT_FALSE(Contains(run.out, kForgedUser));
    EXPECT_FALSE(Exists(dump)) << "the replaced name stays";
    EXPECT_EQ(decoy_->Snapshot(), decoy_->before());
  }
}

// The state of a root an earlier layout left: the temporary directory open
// to every account, and a directory of the attacker's where the records of
// the dumps' makers were kept. The attacker forges the record of a live
// dump as that of a gone process, lets a second request sweep the dump
// away and puts a link to root's file in its place. Nothing of root's file
// may be read, and the shared directory is refused.
TEST_F(FileSafetyTest, ASharedTemporaryDirectoryIsRefusedBeforeItIsUsed) {
  AddRealRecord();
  const std::string tmp = InRoot("tmp");
  ASSERT_EQ(mkdir(tmp.c_str(), 01777), 0);
  chmod(tmp.c_str(), 01777);
  ASSERT_EQ(AsNobody("mkdir -m 0777 \"$1/.creators\"", {tmp}), 0);

  LogStoreGate gate(InRoot("var/log/qumolog/drlog.db"));
  StartedProgram host(work_, HostCommand("Log", "list", {}));
  std::string dump;
  const bool opened = AwaitWhileRunning(&host, [&] {
    dump = FileHeldOpen(InRoot("tmp/qumolog"));
    return !dump.empty();
  });
  std::unique_ptr<StartedProgram> sweeper;
  if (opened) {
    const std::string name = dump.substr(dump.rfind('/') + 1);
    AsNobody("rm -f \"$1/.creators/$2\"; echo '1 1' > \"$1/.creators/$2\"",
             {tmp, name});
    sweeper = std::make_unique<StartedProgram>(
        work_,
        std::vector<std::string>{qumo::test::ApplianceTool(), "log", "dump"});
    if (AwaitWhileRunning(sweeper.get(), [&] { return !Exists(dump); })) {
      AsNobody("ln -sT \"$1\" \"$2\"", {decoy_->secret(), dump});
    }
  }
  gate.Open();
  const auto run = Checked(host.Finish());
  if (sweeper != nullptr) Checked(sweeper->Finish());
  EXPECT_EQ(Trimmed(run.out), kReadFailed) << run.err;
  EXPECT_TRUE(Contains(run.err, "refused")) << run.err;
  EXPECT_FALSE(opened) << "a dump was made in the shared directory";
  std::error_code ignored;
  fs::remove_all(tmp, ignored);
}

// A FIFO where the stand-in opens a file never blocks it: the open is
// refused at once, and the FIFO stays as it was.
TEST_F(FileSafetyTest, AFifoWhereAFileIsOpenedIsRefusedWithoutWaiting) {
  struct Case {
    const char* place;
    std::vector<std::string> tool;
    bool tool_fails;
    const char* host_api;
    const char* host_method;
    std::vector<std::string> params;
    std::string answer;  // empty: any answer, as long as there is one
  };
  const std::vector<std::string> set_lun = {
      "type=Lun", "name=lun1", "policyType=0", "hourly=1",
      "daily=1",  "weekly=1",  "monthly=1",    "yearly=1"};
  const std::vector<std::string> set_share = {
      "type=Share", "name=projects", "policyType=0", "hourly=1",
      "daily=1",    "weekly=1",      "monthly=1",    "yearly=1"};
  const Case cases[] = {
      {"etc.defaults/qumoinfo.conf",
       {"conf", "set", "max_snapshot_per_lun", "9"},
       true,
       "Retention",
       "set",
       set_lun,
       ""},
      {"etc/snapshot_limits.conf",
       {"limits", "show"},
       false,
       "Retention",
       "set",
       set_share,
       ""},
      {"var/log/qumolog/drlog.db",
       {"log", "add", "info", "u", "e"},
       true,
       "Log",
       "list",
       {},
       kReadFailed},
      {"var/lib/qumoretention/retention.db",
       {"target", "add", "Share", "s"},
       true,
       "Retention",
       "get",
       {"type=Share", "name=projects"},
       kReadFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place);
    const qumo::test::ScopedStateRoot case_root;
    const std::string fifo = case_root.Path(c.place);
    fs::create_directories(fs::path(fifo).parent_path());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    const auto tool = Tool(c.tool);
    EXPECT_NE(tool.exit_status, -1) << "the tool waits on the FIFO";
    EXPECT_EQ(tool.exit_status != 0, c.tool_fails) << tool.out << tool.err;
    if (c.tool_fails) {
      EXPECT_TRUE(Contains(tool.err, "refused")) << tool.err;
    }
    const auto host = Host(c.host_api, c.host_method, c.params);
    EXPECT_EQ(host.exit_status, 0)
        << "the host waits on the FIFO: " << host.err;
    if (!c.answer.empty()) {
      EXPECT_EQ(Trimmed(host.out), c.answer) << host.err;
    }
    struct stat status;
    ASSERT_EQ(lstat(fifo.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode)) << "the FIFO was replaced";
    ExpectNothingLeftIn(case_root.path());
  }
}

// A state root that another account could change under root's feet is
// refused, by the tool, the host and the server command, before anything
// is made in it: one of the attacker's, one inside a directory of the
// attacker's (present or still to be made), one any account may write,
// and one reached through the attacker's link.
TEST_F(FileSafetyTest, AStateRootAnotherAccountCouldChangeIsRefused) {
  const std::string base = MakeTempDirectory("qumo-foreign-", 0755);
  const std::string good = MakeTempDirectory("qumo-good-", 0755);
  const std::string owned_by_attacker = base + "/attackers";
  const std::string attackers_parent = base + "/parent";
  ASSERT_EQ(mkdir(owned_by_attacker.c_str(), 0755), 0);
  ASSERT_EQ(chown(owned_by_attacker.c_str(), nobody_.uid, nobody_.gid), 0);
  ASSERT_EQ(mkdir(attackers_parent.c_str(), 0755), 0);
  ASSERT_EQ(chown(attackers_parent.c_str(), nobody_.uid, nobody_.gid), 0);
  ASSERT_EQ(mkdir((attackers_parent + "/root").c_str(), 0755), 0);
  const std::string open_to_all = base + "/open";
  ASSERT_EQ(mkdir(open_to_all.c_str(), 0777), 0);
  chmod(open_to_all.c_str(), 0777);
  const std::string link = fs::temp_directory_path().string() + "/qumo-link-" +
                           std::to_string(getpid());
  unlink(link.c_str());
  ASSERT_EQ(AsNobody("ln -sT \"$1\" \"$2\"", {good, link}), 0);
  struct Case {
    const char* label;
    std::string root;
    std::string watched;  // a directory whose entries must stay as they are
  };
  const Case cases[] = {
      {"the attacker's", owned_by_attacker, owned_by_attacker},
      {"in the attacker's directory", attackers_parent + "/root",
       attackers_parent},
      {"still to be made in the attacker's directory",
       attackers_parent + "/new", attackers_parent},
      {"open to every account", open_to_all, open_to_all},
      {"through the attacker's link", link, good},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const qumo::test::ScopedEnv state_root("QUMO_ROOT", c.root.c_str());
    const std::string before =
        ListDirectory(c.watched) + "|" + ListDirectory(good);
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{
             {"log", "add", "info", "u", "e"},
             {"target", "add", "Share", "s"},
             {"conf", "set", "max_snapshot_per_lun", "9"},
             {"log", "dump"},
             {"root", "make", "/serve"}}) {
      const auto run = Tool(args);
      EXPECT_EQ(run.exit_status, 1) << args[0] << ": " << run.err;
      EXPECT_TRUE(Contains(run.err, "refused")) << args[0] << ": " << run.err;
    }
    StartedProgram serve(work_,
                         {ServeProgram(), "--prepare", "--root", c.root});
    const auto served = Checked(serve.Finish());
    EXPECT_EQ(served.exit_status, 1) << served.out << served.err;
    EXPECT_TRUE(Contains(served.err, "refused")) << served.err;
    const auto zone = Host("Retention", "set_timezone",
                           {"type=Share", "name=s", "posixTz=UTC0"});
    EXPECT_EQ(Trimmed(zone.out), kWriteFailed) << zone.err;
    EXPECT_TRUE(Contains(zone.err, "refused")) << zone.err;
    const auto get = Host("Retention", "get", {"type=Share", "name=s"});
    EXPECT_EQ(Trimmed(get.out), kReadFailed) << get.err;
    EXPECT_EQ(ListDirectory(c.watched) + "|" + ListDirectory(good), before)
        << "something was made in the refused root";
  }
  unlink(link.c_str());
  std::error_code ignored;
  fs::remove_all(base, ignored);
  fs::remove_all(good, ignored);
}

}  // namespace
