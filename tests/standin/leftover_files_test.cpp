// What killed processes leave behind: the dumps of NUBCFileITmpName and the
// half-made retention store. A later call removes them, never a file whose
// creator still runs.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "nubc.h"
#include "qumo_appliance.h"
#include "tests/support/read_file.h"
#include "tests/support/state_root.h"

namespace {

bool Exists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

// The id of a process that has ended and been reaped.
pid_t GonePid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return pid;
}

std::string OwnStartTime() {
  const std::string stat = qumo_test::ReadFile("/proc/self/stat");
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
      pause();
      _exit(0);
    }
    close(channel[1]);
    char buffer[4096];
    std::string text;
    ssize_t n;
    while (text.find('\n') == std::string::npos &&
           (n = read(channel[0], buffer, sizeof(buffer))) > 0) {
      text.append(buffer, static_cast<size_t>(n));
    }
    close(channel[0]);
    name_ = text.substr(0, text.find('\n'));
  }
  ~DumpingChild() { Kill(); }

  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

class LeftoverFilesTest : public ::testing::Test {
 protected:
  // A file |relative| in the root with a creator record |creator|.
  void Plant(const std::string& relative, const std::string& creator) {
    root_.WriteFile(relative, "left behind");
    const size_t slash = relative.rfind('/');
    root_.WriteFile(relative.substr(0, slash) + "/.creators/" +
                        relative.substr(slash + 1),
                    creator);
  }

  std::string NewDump() {
    char name[4096] = {};
    EXPECT_EQ(NUBCFileITmpName("/tmp/qumolog", name, sizeof(name)), 0);
    return name;
  }

  qumo_test::ScopedStateRoot root_;
};

TEST_F(LeftoverFilesTest, KilledRequestsDumpIsRemovedByTheNextOne) {
  DumpingChild child;
  ASSERT_FALSE(child.name().empty());
  ASSERT_TRUE(Exists(child.name()));
  child.Kill();
  ASSERT_TRUE(Exists(child.name())) << "a kill leaves the dump";
  const std::string next = NewDump();
  EXPECT_FALSE(Exists(child.name()));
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

TEST_F(LeftoverFilesTest, OnlyFilesWhoseCreatorIsKnownToBeGoneAreRemoved) {
  const std::string own = std::to_string(getpid());
  struct Case {
    const char* label;
    std::string creator;
    bool removed;
  };
  const Case cases[] = {
      {"creator gone", std::to_string(GonePid()) + " 12345", true},
      {"id reused by a process started later", own + " 1", true},
      {"this very process", own + " " + OwnStartTime(), false},
      {"record unreadable", "not a creator", false},
      {"record empty", "", false},
  };
  int index = 0;
  for (const Case& c : cases) {
    const std::string name = "tmp/qumologCase" + std::to_string(index++);
    Plant(name, c.creator);
    NewDump();
    EXPECT_EQ(Exists(root_.Path(name)), !c.removed) << c.label;
  }
  root_.WriteFile("tmp/qumologNoRec", "no record");
  NewDump();
  EXPECT_TRUE(Exists(root_.Path("tmp/qumologNoRec"))) << "no record";
}

TEST_F(LeftoverFilesTest, RecordsOfRemovedFilesGoToo) {
  const std::string dump = NewDump();
  const std::string record =
      root_.Path("tmp/.creators/") + dump.substr(dump.rfind('/') + 1);
  ASSERT_TRUE(Exists(record));
  ASSERT_EQ(unlink(dump.c_str()), 0) << "the caller removes its dump";
  NewDump();
  EXPECT_FALSE(Exists(record));
}

TEST_F(LeftoverFilesTest, HalfMadeRetentionStoreIsRemovedWhenTheStoreIsMade) {
  const std::string gone = std::to_string(GonePid()) + " 12345";
  Plant("var/lib/qumoretention/retention.db.new.AbCd12", gone);
  const std::string own =
      std::to_string(getpid()) + " " + OwnStartTime();
  Plant("var/lib/qumoretention/retention.db.new.Live34", own);
  ASSERT_EQ(QUMOTargetAdd(QUMO_TARGET_SHARE, "projects"), 0);
  EXPECT_FALSE(Exists(root_.Path("var/lib/qumoretention/retention.db.new.AbCd12")));
  EXPECT_TRUE(Exists(root_.Path("var/lib/qumoretention/retention.db.new.Live34")));
  EXPECT_TRUE(Exists(root_.Path("var/lib/qumoretention/retention.db")));
  EXPECT_EQ(root_.FilesWithPrefix("var/lib/qumoretention/.creators", "retention"),
            std::vector<std::string>{"retention.db.new.Live34"})
      << "the store's own record goes with its file";
}

}  // namespace
