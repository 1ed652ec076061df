// NUBCFileITmpName: fresh, exclusive temporary files inside the state root.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "nubc.h"
#include "qumo_appliance.h"
#include "tests/support/state_root.h"

namespace {

// A new root for each test keeps the counts of files below from including another test's files.
class TempFileTest : public ::testing::Test {
 protected:
  qumo::test::ScopedStateRoot root_;
};

TEST_F(TempFileTest, CreatesAFreshPrivateFileUnderThePrefix) {
  char name[4096] = {};
  ASSERT_EQ(NUBCFileITmpName("/tmp/qumolog", name, sizeof(name)), 0);
  const std::string prefix = root_.Path("tmp/qumolog");
  EXPECT_EQ(std::string(name).compare(0, prefix.size(), prefix), 0) << name;
  EXPECT_GT(std::string(name).size(), prefix.size());

  struct stat status;
  // lstat does not follow links, so a symbolic link in place of the file would fail the regular
  // file check.
  ASSERT_EQ(lstat(name, &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  // The mask also covers the set-user-ID, set-group-ID and sticky bits, so none of those may be
  // set either.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(status.st_size, 0);
  EXPECT_EQ(status.st_uid, geteuid());
  // The directory did not exist in the new root, so its mode is the one this call gave it.
  ASSERT_EQ(lstat(root_.Path("tmp").c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0700u) << "no other account's to use";
  EXPECT_EQ(status.st_uid, geteuid());
}

// PREFIX.PID.START.XXXXXX: the maker, so that a later sweep can tell a
// leftover of a killed process from a file in use.
TEST_F(TempFileTest, TheNameCarriesItsMaker) {
  char name[4096] = {};
  ASSERT_EQ(NUBCFileITmpName("/tmp/qumolog", name, sizeof(name)), 0);
  // Takes the root, the base name and this process's id off the front, which leaves START.XXXXXX
  // to check.
  const std::string prefix =
      root_.Path("tmp/qumolog.") + std::to_string(getpid()) + ".";
  const std::string made = name;
  ASSERT_EQ(made.compare(0, prefix.size(), prefix), 0) << made;
  const std::string rest = made.substr(prefix.size());
  const size_t dot = rest.find('.');
  ASSERT_NE(dot, std::string::npos) << made;
  // The first character that is not a digit has to be the dot itself. For a rest of "12345.abcdef"
  // the dot is at 5, and 12 - 5 - 1 gives the six characters after it.
  EXPECT_EQ(rest.find_first_not_of("0123456789"), dot) << "the start time";
  EXPECT_EQ(rest.size() - dot - 1, 6u) << "six random characters";
}

TEST_F(TempFileTest, EveryCallGetsItsOwnFile) {
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    char name[4096] = {};
    ASSERT_EQ(NUBCFileITmpName("/tmp/qumolog", name, sizeof(name)), 0);
    EXPECT_TRUE(names.insert(name).second) << "name given twice: " << name;
  }
  // Counts files on disk, since distinct names alone would not show that each one was created.
  EXPECT_EQ(root_.FilesWithPrefix("tmp", "qumolog").size(), 50u);
}

TEST_F(TempFileTest, FailuresLeaveTheNameUntouched) {
  char made[4096] = {};
  // This first call succeeds only to measure a name. Its file is removed at once, so that the
  // check for leftovers below counts just what the failing calls leave.
  ASSERT_EQ(NUBCFileITmpName("/tmp/qumolog", made, sizeof(made)), 0);
  ASSERT_EQ(unlink(made), 0);
  // Includes the NUL. Names made later in this process have the same length, because the process
  // id and start time stay the same and the random part has six characters.
  const size_t needed = strlen(made) + 1;
  // A plain file at this path keeps a directory of the same name from being made, which gives the
  // I/O error row its cause.
  root_.WriteFile("blocked", "a file where a directory is needed");
  struct Case {
    const char* name;
    const char* prefix;
    size_t size;
    int code;
  };
  const Case cases[] = {
      {"buffer too small", "/tmp/qumolog", needed - 1, QUMO_ERR_NO_ROOM},
      {"directory cannot be made", "/blocked/qumolog", 4096, QUMO_ERR_IO},
      {"prefix leaving the root", "/../qumolog", 4096, QUMO_ERR_BAD_ARGUMENT},
      {"no prefix", nullptr, 4096, QUMO_ERR_BAD_ARGUMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char name[4096] = "untouched";
    // Passes the row's size, not the buffer's, so "buffer too small" is one byte short while the
    // real buffer still has room.
    EXPECT_EQ(NUBCFileITmpName(c.prefix, name, c.size), -1);
    EXPECT_EQ(NUBCErrGet(), c.code);
    EXPECT_STREQ(name, "untouched");
  }
  // A name that does not fit must not leave its file behind either.
  EXPECT_TRUE(root_.FilesWithPrefix("tmp", "qumolog").empty());
  char exact[4096];
  // The boundary from the other side: exactly the length plus the NUL is enough.
  EXPECT_EQ(NUBCFileITmpName("/tmp/qumolog", exact, needed), 0);
}

}  // namespace
