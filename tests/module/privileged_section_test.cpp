// The privileged section with the real id calls. Changing ids needs root:
// these cases run as root (as CI does), or else as root of a user namespace
// of their own, and are skipped, saying why, where neither is possible. The
// failing-raise case runs in a child process that gives up its saved ids.
#include "base/privileged_section.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/child_report.h"
#include "tests/support/syslog_capture.h"
#include "tests/support/user_namespace.h"

namespace qumo::test {

std::ostream& operator<<(std::ostream& out, const SyslogLine& line) {
  return out << "[" << line.priority << "] " << line.text;
}

bool operator==(const SyslogLine& a, const SyslogLine& b) {
  return a.priority == b.priority && a.text == b.text;
}

}  // namespace qumo::test

namespace dr {
namespace {

using qumo::test::SyslogLine;
using qumo::test::TakeSyslogLines;

constexpr uid_t kUser = 65534;
constexpr gid_t kGroup = 65534;
constexpr int kAuthInfo = LOG_AUTH | LOG_INFO;
constexpr int kAuthErr = LOG_AUTH | LOG_ERR;

struct Ids {
  uid_t euid;
  gid_t egid;
};

bool operator==(const Ids& a, const Ids& b) {
  return a.euid == b.euid && a.egid == b.egid;
}

std::ostream& operator<<(std::ostream& out, const Ids& ids) {
  return out << "euid " << ids.euid << " egid " << ids.egid;
}

Ids CurrentIds() { return {geteuid(), getegid()}; }

SyslogLine Raised(int line, const char* call) {
  return {kAuthInfo, "section.cpp:" + std::to_string(line) + " WARNING: set" +
                         call + "(-1, 0, -1)"};
}

// What one pass through the section did.
struct Pass {
  Ids inside;
  Ids after;
  int errno_after_enter;
  int errno_after_leave;
  std::vector<SyslogLine> enter_lines;
  std::vector<SyslogLine> leave_lines;
};

Pass RunSection() {
  Pass pass;
  TakeSyslogLines();
  errno = 12345;
  const EffectiveIds saved = ENTERCriticalSection("section.cpp", 10);
  pass.errno_after_enter = errno;
  pass.enter_lines = TakeSyslogLines();
  pass.inside = CurrentIds();
  errno = 12345;
  LEAVECriticalSection(saved, "section.cpp", 20);
  pass.errno_after_leave = errno;
  pass.leave_lines = TakeSyslogLines();
  pass.after = CurrentIds();
  return pass;
}

class PrivilegedSectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!qumo::test::RunAsRoot(&why)) {
      GTEST_SKIP() << "changing effective ids needs root: " << why;
    }
  }
  // Each case starts from and returns to root, whatever it changed.
  void TearDown() override {
    if (getuid() != 0) return;
    setresuid(-1, 0, -1);
    setresgid(-1, 0, -1);
  }
  // Lowers the effective ids, root staying in the saved ids as in the host
  // (which lowers its real ids too; the section reads only the effective).
  static void StartAs(uid_t euid, gid_t egid) {
    ASSERT_EQ(setresgid(-1, egid, -1), 0);
    ASSERT_EQ(setresuid(-1, euid, -1), 0);
  }
};

TEST_F(PrivilegedSectionTest, AsRootNothingIsCalledOrLogged) {
  const Pass pass = RunSection();
  EXPECT_EQ(pass.inside, (Ids{0, 0}));
  EXPECT_EQ(pass.after, (Ids{0, 0}));
  EXPECT_EQ(pass.errno_after_enter, 0);
  EXPECT_EQ(pass.errno_after_leave, 0);
  EXPECT_TRUE(pass.enter_lines.empty());
  EXPECT_TRUE(pass.leave_lines.empty());
}

TEST_F(PrivilegedSectionTest, RootUserWithOtherGroupRaisesOnlyTheGroup) {
  StartAs(0, kGroup);
  const Pass pass = RunSection();
  EXPECT_EQ(pass.inside, (Ids{0, 0}));
  EXPECT_EQ(pass.after, (Ids{0, kGroup}));
  EXPECT_EQ(pass.errno_after_enter, 0);
  EXPECT_EQ(pass.errno_after_leave, 0);
  EXPECT_EQ(pass.enter_lines, (std::vector<SyslogLine>{Raised(10, "resgid")}));
  EXPECT_TRUE(pass.leave_lines.empty());
}

TEST_F(PrivilegedSectionTest, UnprivilegedUserAndGroupRaiseGroupThenUser) {
  StartAs(kUser, kGroup);
  const Pass pass = RunSection();
  EXPECT_EQ(pass.inside, (Ids{0, 0}));
  EXPECT_EQ(pass.after, (Ids{kUser, kGroup}));
  EXPECT_EQ(pass.errno_after_enter, 0);
  EXPECT_EQ(pass.errno_after_leave, 0);
  EXPECT_EQ(pass.enter_lines, (std::vector<SyslogLine>{Raised(10, "resgid"),
                                                       Raised(10, "resuid")}));
  EXPECT_EQ(pass.leave_lines, (std::vector<SyslogLine>{Raised(20, "resuid")}));
}

TEST_F(PrivilegedSectionTest, UnprivilegedUserWithRootGroupRaisesOnlyTheUser) {
  StartAs(kUser, 0);
  const Pass pass = RunSection();
  EXPECT_EQ(pass.inside, (Ids{0, 0}));
  EXPECT_EQ(pass.after, (Ids{kUser, 0}));
  EXPECT_EQ(pass.errno_after_enter, 0);
  EXPECT_EQ(pass.errno_after_leave, 0);
  EXPECT_EQ(pass.enter_lines, (std::vector<SyslogLine>{Raised(10, "resuid")}));
  EXPECT_EQ(pass.leave_lines, (std::vector<SyslogLine>{Raised(20, "resuid")}));
}

// A process that gave up root for good cannot raise its group: the section
// logs the failure, skips the user step, and the body still runs.
TEST_F(PrivilegedSectionTest, FailedGroupRaiseSkipsTheUserAndLeavesNothing) {
  const std::string report = qumo::test::ReportFromChild([] {
    std::string text;
    if (setresgid(kGroup, kGroup, kGroup) != 0 ||
        setresuid(kUser, kUser, kUser) != 0) {
      return std::string("cannot drop ids");
    }
    const Pass pass = RunSection();
    text += "inside " + std::to_string(pass.inside.euid) + "/" +
            std::to_string(pass.inside.egid) + "\n";
    text += "after " + std::to_string(pass.after.euid) + "/" +
            std::to_string(pass.after.egid) + "\n";
    text += "errno " + std::to_string(pass.errno_after_enter) + " " +
            std::to_string(pass.errno_after_leave) + "\n";
    for (const auto& line : pass.enter_lines) {
      text += "enter " + std::to_string(line.priority) + " " + line.text + "\n";
    }
    for (const auto& line : pass.leave_lines) {
      text += "leave " + std::to_string(line.priority) + " " + line.text + "\n";
    }
    return text;
  });
  const std::string ids = std::to_string(kUser) + "/" + std::to_string(kGroup);
  EXPECT_EQ(report, "inside " + ids + "\n" + "after " + ids + "\n" +
                        "errno 1 0\n" + "enter " + std::to_string(kAuthErr) +
                        " section.cpp:10 ERROR: setresgid(-1, 0, -1) "
                        "[Operation not permitted]\n" +
                        "enter " + std::to_string(kAuthErr) +
                        " section.cpp:10 ERROR: ENTERCriticalSection\n");
}

// The macros name the statement's own file and line.
TEST_F(PrivilegedSectionTest, MacrosLogTheCallersBaseNameAndLine) {
  StartAs(kUser, 0);
  TakeSyslogLines();
  const int enter_line = __LINE__ + 1;
  DR_PRIVILEGED_SECTION(saved);
  const int leave_line = __LINE__ + 1;
  DR_LEAVE_PRIVILEGED(saved);
  const std::vector<SyslogLine> lines = TakeSyslogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text,
            "privileged_section_test.cpp:" + std::to_string(enter_line) +
                " WARNING: setresuid(-1, 0, -1)");
  EXPECT_EQ(lines[1].text,
            "privileged_section_test.cpp:" + std::to_string(leave_line) +
                " WARNING: setresuid(-1, 0, -1)");
}

// Every way out of the body leaves the section once, with the lines and
// errno of a leave; those not through Leave name the entering statement.
TEST_F(PrivilegedSectionTest, SectionIsLeftOnEveryWayOutOfItsBody) {
  enum class WayOut { kLeave, kException, kEndOfScope, kLeaveTwice };
  const struct {
    const char* name;
    WayOut way;
    int leave_line;
  } cases[] = {
      {"Leave", WayOut::kLeave, 40},
      {"exception", WayOut::kException, 30},
      {"end of scope", WayOut::kEndOfScope, 30},
      {"Leave, then end of scope", WayOut::kLeaveTwice, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartAs(kUser, kGroup);
    TakeSyslogLines();
    Ids inside{};
    errno = 12345;
    try {
      PrivilegedSection section("section.cpp", 30);
      inside = CurrentIds();
      if (c.way == WayOut::kException) throw std::runtime_error("body failed");
      if (c.way == WayOut::kLeave || c.way == WayOut::kLeaveTwice) {
        section.Leave(40);
      }
      if (c.way == WayOut::kLeaveTwice) section.Leave(50);
    } catch (const std::runtime_error&) {
      EXPECT_EQ(c.way, WayOut::kException);
    }
    EXPECT_EQ(inside, (Ids{0, 0}));
    EXPECT_EQ(CurrentIds(), (Ids{kUser, kGroup}));
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(TakeSyslogLines(),
              (std::vector<SyslogLine>{
                  {kAuthInfo, "section.cpp:30 WARNING: setresgid(-1, 0, -1)"},
                  {kAuthInfo, "section.cpp:30 WARNING: setresuid(-1, 0, -1)"},
                  Raised(c.leave_line, "resuid")}));
    ASSERT_EQ(setresuid(-1, 0, -1), 0);
    ASSERT_EQ(setresgid(-1, 0, -1), 0);
  }
}

}  // namespace
}  // namespace dr
