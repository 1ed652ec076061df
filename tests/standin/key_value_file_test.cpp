// NUBCFileGetKeyValue and QUMOApplianceKeyValueSet: key=value files under
// the state root.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "nubc.h"
#include "qumo_appliance.h"
#include "tests/support/read_file.h"
#include "tests/support/state_root.h"

namespace {

// The tests write key=value text into a scratch state root and then call the reader and the setter
// with absolute paths that are resolved inside that root. The reader's result is the length of the
// value it stored, 0 for an empty or absent key, or -1 with the cause in NUBCErrGet. The setter is
// judged by comparing the whole file afterwards, so damage to neighbouring lines shows up too.
// Tables of cases run in one loop, with SCOPED_TRACE naming the row that fails.
constexpr char kFile[] = "/etc.defaults/qumoinfo.conf";

class KeyValueFileTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so files written by one test are not
  // there in the next. WriteFile and Path take names relative to the root, without the leading
  // slash that the tested functions get.
  qumo::test::ScopedStateRoot root_;
};

TEST_F(KeyValueFileTest, ReadsTheValueOfTheExactKey) {
  root_.WriteFile("etc.defaults/qumoinfo.conf",
                  "max_snapshot_per_lun=128\n"
                  "max_snapshots_per_volume=64\r\n"
                  "spaced = x\n"
                  "quoted=\"yes\"\n"
                  "empty=\n"
                  "equals=a=b\n"
                  "twice=first\n"
                  "twice=second\n"
                  "last=no newline");
  struct Case {
    const char* name;
    const char* key;
    // Length of the stored value. It is 0 for an empty value and for a missing key alike, so the
    // result cannot tell the two apart.
    int result;
    const char* value;
  };
  const Case cases[] = {
      {"plain", "max_snapshot_per_lun", 3, "128"},
      {"CR stripped", "max_snapshots_per_volume", 2, "64"},
      {"prefix of a key is no key", "max_snapshot", 0, ""},
      {"longer key is no key", "max_snapshot_per_lun_x", 0, ""},
      {"spaces belong to key and value", "spaced ", 2, " x"},
      {"key without its space", "spaced", 0, ""},
      {"quotes kept", "quoted", 5, "\"yes\""},
      {"empty value", "empty", 0, ""},
      {"value keeps later equals signs", "equals", 3, "a=b"},
      {"first line wins", "twice", 5, "first"},
      {"last line without newline", "last", 10, "no newline"},
      {"absent", "missing", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Zeroed on each pass, so a value left from the previous case cannot satisfy the comparison
    // below.
    char value[64] = {};
    EXPECT_EQ(NUBCFileGetKeyValue(kFile, c.key, value, sizeof(value), 0),
              c.result);
    EXPECT_STREQ(value, c.value);
  }
}

TEST_F(KeyValueFileTest, CutsValuesToTheBuffer) {
  root_.WriteFile("etc.defaults/qumoinfo.conf", "key=abcdefgh\n");
  // Four bytes hold three characters and the terminator: "abcdefgh" becomes "abc", and the result
  // is the 3 characters stored, not the 8 in the file.
  char value[4] = {};
  EXPECT_EQ(NUBCFileGetKeyValue(kFile, "key", value, sizeof(value), 0), 3);
  EXPECT_STREQ(value, "abc");
}

TEST_F(KeyValueFileTest, FailsOnUnreadableFilesAndBadArguments) {
  root_.WriteFile("etc.defaults/qumoinfo.conf", "key=1\n");
  // mkdir makes just the last component, so it has to follow the write above, which brings
  // etc.defaults into being.
  mkdir(root_.Path("etc.defaults/dir").c_str(), 0755);
  // Another account's configuration, which root must not take the word of
  // even only to read it.
  root_.WriteFile("etc.defaults/foreign.conf", "key=1\n");
  const passwd* nobody = getpwnam("nobody");
  // The order matters: nobody is tested before it is dereferenced, and chown runs only as root. If
  // a step fails, the case is skipped, because the file would still belong to the caller and be
  // read normally.
  const bool foreign = geteuid() == 0 && nobody != nullptr &&
                       chown(root_.Path("etc.defaults/foreign.conf").c_str(),
                             nobody->pw_uid, nobody->pw_gid) == 0;
  struct Case {
    const char* name;
    const char* file;
    const char* key;
    size_t size;
    int flags;
    int code;
    const char* source;  // where the failure is recorded
    // Rows that leave this out get false, so only the foreign-file row has to name it.
    bool needs_foreign_file = false;
  };
  const char* here = "key_value_file.cpp";
  // Files are opened, and refused when not regular files, in one place.
  const char* opened = "checked_file.cpp";
  // The codes separate a path that cannot be opened (QUMO_ERR_IO) from one that exists but is
  // refused (QUMO_ERR_UNSAFE). Bad arguments have a third code, and a path climbing out with ".."
  // counts as one of them.
  const Case cases[] = {
      {"missing file", "/etc.defaults/none.conf", "key", 64, 0, QUMO_ERR_IO,
       here},
      {"missing directory", "/etc.none/none.conf", "key", 64, 0, QUMO_ERR_IO,
       here},
      {"directory", "/etc.defaults/dir", "key", 64, 0, QUMO_ERR_UNSAFE, opened},
      {"file of another account", "/etc.defaults/foreign.conf", "key", 64, 0,
       QUMO_ERR_UNSAFE, opened, true},
      {"path leaving the root", "/../etc/passwd", "root", 64, 0,
       QUMO_ERR_BAD_ARGUMENT, "state_root.cpp"},
      {"flags set", kFile, "key", 64, 1, QUMO_ERR_BAD_ARGUMENT, here},
      {"no room at all", kFile, "key", 0, 0, QUMO_ERR_BAD_ARGUMENT, here},
      {"no key", kFile, nullptr, 64, 0, QUMO_ERR_BAD_ARGUMENT, here},
  };
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_foreign_file && !foreign) {
      skipped += std::string(skipped.empty() ? "" : ", ") + c.name;
      continue;
    }
    char value[64] = {};
    // c.size is passed instead of sizeof(value), so the "no room at all" case claims 0 bytes while
    // the array really has 64.
    EXPECT_EQ(NUBCFileGetKeyValue(c.file, c.key, value, c.size, c.flags), -1);
    EXPECT_EQ(NUBCErrGet(), c.code);
    EXPECT_STREQ(NUBCErrorGetFile(), c.source);
    EXPECT_GT(NUBCErrorGetLine(), 0);
    EXPECT_STREQ(value, "");
  }
  // The skip comes after the loop because GTEST_SKIP returns from the test; placed inside, it
  // would drop the cases still to come.
  if (!skipped.empty()) {
    GTEST_SKIP() << "giving a file to nobody needs root and that account: "
                 << skipped;
  }
}

TEST_F(KeyValueFileTest, SetReplacesOrAddsOneKeyAndKeepsTheRest) {
  // The mixed line endings and the note are there to prove that untouched lines survive byte for
  // byte: "a=1" must keep its CR although the other lines have none.
  root_.WriteFile("etc.defaults/qumoinfo.conf", "a=1\r\nb=2\n# note\n");
  ASSERT_EQ(QUMOApplianceKeyValueSet(kFile, "b", "20"), 0);
  ASSERT_EQ(QUMOApplianceKeyValueSet(kFile, "c", "3"), 0);
  EXPECT_EQ(qumo::test::ReadFile(root_.Path("etc.defaults/qumoinfo.conf")),
            "a=1\r\nb=20\n# note\nc=3\n");
  struct stat status;
  ASSERT_EQ(stat(root_.Path("etc.defaults/qumoinfo.conf").c_str(), &status), 0);
  // The mask drops the file type but keeps the set-id and sticky bits, so a stray one of those
  // would fail the comparison as well.
  EXPECT_EQ(status.st_mode & 07777, 0644u) << "readable without privileges";
  EXPECT_TRUE(root_.FilesWithPrefix("etc.defaults", "qumoinfo.conf.").empty())
      << "no temporary file left";
}

TEST_F(KeyValueFileTest, SetCreatesTheFileAndItsDirectories) {
  ASSERT_EQ(QUMOApplianceKeyValueSet("/etc/new/limits.conf", "k", "v"), 0);
  char value[64] = {};
  EXPECT_EQ(
      NUBCFileGetKeyValue("/etc/new/limits.conf", "k", value, sizeof(value), 0),
      1);
  EXPECT_STREQ(value, "v");
}

// Each refused text would read back as something else. Key "a=b" with value "v" would give the
// line "a=b=v", which is key "a" with value "b=v"; the value "1\nb=2" would add a second key; and
// a trailing CR would be stripped by the reader.
TEST_F(KeyValueFileTest, SetRefusesKeysAndValuesTheFormatCannotHold) {
  root_.WriteFile("etc.defaults/qumoinfo.conf", "a=1\n");
  struct Case {
    const char* name;
    const char* key;
    const char* value;
  };
  for (const Case& c :
       {Case{"empty key", "", "v"}, Case{"equals in key", "a=b", "v"},
        Case{"newline in key", "a\nb", "v"},
        Case{"newline in value", "a", "1\nb=2"},
        Case{"CR in value", "a", "1\r"}, Case{"no value", "a", nullptr}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QUMOApplianceKeyValueSet(kFile, c.key, c.value), -1);
    EXPECT_EQ(NUBCErrGet(), QUMO_ERR_BAD_ARGUMENT);
    EXPECT_EQ(qumo::test::ReadFile(root_.Path("etc.defaults/qumoinfo.conf")),
              "a=1\n");
  }
}

}  // namespace
