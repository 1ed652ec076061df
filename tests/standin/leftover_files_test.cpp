// What killed processes leave behind: the dumps of NUBCFileITmpName, the
// half-made stores and half-written configuration files. Each name carries
// its maker (PREFIX.PID.START.XXXXXX); a later call removes what a gone
// maker left, never a file whose maker still runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "nubc.h"
#include "qumo_appliance.h"
#include "qumo_log.h"
#include "tests/support/read_file.h"
#include "tests/support/state_root.h"

namespace {

// The tests leave files behind under names that carry a process id and start time, trigger a
// cleanup and look at what remains. Real leftovers come from DumpingChild, which is killed while
// it holds a dump; the others are planted under names built from a gone process or from this one.
// Cleanup is set off by making another dump name, creating a store, replacing a configuration file
// or calling QUMOApplianceTmpLeftoversRemove. Existence is tested with lstat, so a dangling link
// counts as present.
bool Exists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

// The id of a process that has ended and been reaped.
pid_t GonePid() {
  const pid_t pid = fork();
  // _exit leaves out the exit handlers and the stdio buffers inherited from the test process,
  // which would otherwise run or be flushed twice.
  if (pid == 0) _exit(0);
  int status = 0;
  // Until it is reaped, the child is a zombie whose id still counts as existing, so the wait must
  // come before the id is handed out.
  waitpid(pid, &status, 0);
  return pid;
}

std::string OwnStartTime() {
  const std::string stat = qumo::test::ReadFile("/proc/self/stat");
  // The second field is the command name in parentheses, which may itself hold spaces or ")".
  // Counting therefore starts at the last ")": the first pass stops at the space before field 3,
  // and the twentieth at the space before field 22, the start time.
  size_t at = stat.rfind(')');
  for (int field = 3; field <= 22; ++field) at = stat.find(' ', at + 1);
  return stat.substr(at + 1, stat.find(' ', at + 1) - at - 1);
}

// A child that makes a dump name, reports it through a pipe and then
// waits to be killed.
class DumpingChild {
 public:
  DumpingChild() {
    int channel[2];
    if (pipe(channel) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(channel[0]);
      char name[4096] = {};
      if (NUBCFileITmpName("/tmp/qumolog", name, sizeof(name)) != 0) _exit(1);
      const std::string line = std::string(name) + "\n";
      if (write(channel[1], line.data(), line.size()) < 0) _exit(1);
      // Keeps the maker running, so its dump belongs to a live process until Kill is called.
      pause();
      _exit(0);
    }
    // The parent must give up its own write end; otherwise read would never report end of file if
    // the child exits without writing.
    close(channel[1]);
    char buffer[4096];
    std::string text;
    ssize_t n;
    // A read may deliver part of the line, so reading goes on until the newline. If the child
    // fails first, the text and the name stay empty, which the tests check before relying on them.
    while (text.find('\n') == std::string::npos &&
           (n = read(channel[0], buffer, sizeof(buffer))) > 0) {
      text.append(buffer, static_cast<size_t>(n));
    }
    close(channel[0]);
    name_ = text.substr(0, text.find('\n'));
  }
  // Ends the child even when a failed assertion leaves the test early.
  ~DumpingChild() { Kill(); }

  void Kill() {
    // The guard is essential: kill with -1 signals every process the caller may signal, and -1 is
    // the value here after a failed fork or an earlier Kill.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    // Reaping makes the process truly gone by the time Kill returns, so a cleanup straight
    // afterwards cannot still find it.
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// "PID.START" of a process that has ended.
std::string GoneMaker() { return std::to_string(GonePid()) + ".12345"; }

// The maker part of a name this running process would produce, for files that a cleanup must keep.
std::string OwnMaker() {
  return std::to_string(getpid()) + "." + OwnStartTime();
}

class LeftoverFilesTest : public ::testing::Test {
 protected:
  // A file |relative| in the root, as a killed process would leave it.
  void Plant(const std::string& relative) {
    root_.WriteFile(relative, "left behind");
  }

  // Serves two purposes: it yields a new dump, and the call itself is what sweeps older leftovers
  // from tmp.
  std::string NewDump() {
    char name[4096] = {};
    EXPECT_EQ(NUBCFileITmpName("/tmp/qumolog", name, sizeof(name)), 0);
    return name;
  }

  qumo::test::ScopedStateRoot root_;
};

TEST_F(LeftoverFilesTest, KilledRequestsDumpIsRemovedByTheNextOne) {
  DumpingChild child;
  ASSERT_FALSE(child.name().empty());
  ASSERT_TRUE(Exists(child.name()));
  child.Kill();
  ASSERT_TRUE(Exists(child.name())) << "a kill leaves the dump";
  const std::string next = NewDump();
  EXPECT_FALSE(Exists(child.name()));
  // The listing must hold exactly the new dump, compared by its base name because FilesWithPrefix
  // returns names without the directory.
  EXPECT_EQ(root_.FilesWithPrefix("tmp", "qumolog"),
            std::vector<std::string>{next.substr(next.rfind('/') + 1)});
}

// For a host that has just stopped a request of its own.
TEST_F(LeftoverFilesTest, LeftoversOfTmpAreRemovedOnRequest) {
  DumpingChild live;
  DumpingChild killed;
  ASSERT_FALSE(live.name().empty());
  ASSERT_FALSE(killed.name().empty());
  killed.Kill();
  // The result counts removed files: one for the killed child and none for the live one.
  EXPECT_EQ(QUMOApplianceTmpLeftoversRemove(), 1);
  EXPECT_FALSE(Exists(killed.name()));
  EXPECT_TRUE(Exists(live.name()));
}

TEST_F(LeftoverFilesTest, LiveRequestsDumpIsKept) {
  DumpingChild child;
  ASSERT_FALSE(child.name().empty());
  NewDump();
  EXPECT_TRUE(Exists(child.name()));
  child.Kill();
}

TEST_F(LeftoverFilesTest, OnlyFilesWhoseMakerIsKnownToBeGoneAreRemoved) {
  const std::string own = std::to_string(getpid());
  struct Case {
    const char* label;
    std::string name;
    bool removed;
  };
  // The id alone does not decide. The second row uses this process's own id but start time 1,
  // which is not when it started, so the maker counts as gone. Names that do not fit the pattern
  // are kept, even when the id in them is dead.
  const Case cases[] = {
      {"maker gone", "qumolog." + GoneMaker() + ".AbCd01", true},
      {"id reused by a process started later", "qumolog." + own + ".1.AbCd02",
       true},
      {"this very process", "qumolog." + OwnMaker() + ".AbCd03", false},
      {"no maker in the name", "qumologAbCd04", false},
      {"maker unknown", "qumolog.0.0.AbCd05", false},
      {"not six random characters", "qumolog." + GoneMaker() + ".AbCd", false},
      {"start time not a number",
       "qumolog." + std::to_string(GonePid()) + ".x.AbCd06", false},
  };
  for (const Case& c : cases) {
    Plant("tmp/" + c.name);
    NewDump();
    EXPECT_EQ(Exists(root_.Path("tmp/" + c.name)), !c.removed) << c.label;
  }
}

TEST_F(LeftoverFilesTest, HalfMadeStoresAreRemovedWhenTheStoreIsMade) {
  struct Case {
    const char* directory;
    const char* file;
    // The first operation on the store, which creates its file. The leftovers have to be planted
    // before it runs.
    std::function<int()> make;
  };
  const Case cases[] = {
      {"var/lib/qumoretention", "retention.db",
       [] { return QUMOTargetAdd(QUMO_TARGET_SHARE, "projects"); }},
      {"var/log/qumolog", "drlog.db",
       [] { return QUMOLogAppend(QUMO_LOG_KIND_DR, 1, 1, "user", "event"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string directory = std::string(c.directory) + "/";
    const std::string gone =
        std::string(c.file) + ".new." + GoneMaker() + ".AbCd12";
    const std::string live =
        std::string(c.file) + ".new." + OwnMaker() + ".Live34";
    Plant(directory + gone);
    Plant(directory + live);
    ASSERT_EQ(c.make(), 0);
    EXPECT_FALSE(Exists(root_.Path(directory + gone)));
    EXPECT_TRUE(Exists(root_.Path(directory + live)));
    EXPECT_TRUE(Exists(root_.Path(directory + c.file)));
    EXPECT_EQ(root_.FilesWithPrefix(c.directory, std::string(c.file) + ".new."),
              std::vector<std::string>{live})
        << "the store's own temporary file goes once it is linked";
  }
}

TEST_F(LeftoverFilesTest,
       HalfWrittenConfigurationIsRemovedByTheNextReplacement) {
  const std::string gone =
      "etc.defaults/qumoinfo.conf.new." + GoneMaker() + ".AbCd12";
  Plant(gone);
  ASSERT_EQ(QUMOApplianceKeyValueSet("/etc.defaults/qumoinfo.conf", "a", "1"),
            0);
  EXPECT_FALSE(Exists(root_.Path(gone)));
  // Without a trailing dot the prefix matches the finished file and its temporary names alike, so
  // one entry proves that neither the old leftover nor a new one remains.
  EXPECT_EQ(root_.FilesWithPrefix("etc.defaults", "qumoinfo.conf"),
            std::vector<std::string>{"qumoinfo.conf"});
}

}  // namespace
