// The files library: the walk from "/" and what it refuses, directories
// made and checked below a held one, checked opens, exclusive creation and
// removal by name. Places of another account are planted as root with
// chown to nobody; rows that need that are skipped, and reported as
// skipped, without root.
#include "files.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "internal.h"
#include "tests/support/read_file.h"

namespace {

namespace fs = std::filesystem;
using qumo::files::Directory;
using qumo::files::FileRules;
using qumo::files::Status;
using Kind = qumo::files::Status::Kind;

// Both ways of skipping use this text: a whole test that cannot run without root, and the list of
// single rows that SkippedRows reports.
constexpr char kNeedsRoot[] = "giving a place to nobody needs root";

// Falls back to 65534 where the system has no account of that name, so the rows planted as nobody
// still have an owner other than root.
uid_t NobodyUid() {
  const passwd* nobody = getpwnam("nobody");
  return nobody == nullptr ? 65534 : nobody->pw_uid;
}

// The effective uid counts here, since it is also the owner given to the files and directories
// this process makes.
bool IsRoot() { return geteuid() == 0; }

// lchown changes a link itself where chown would change what it points to; the row with a link of
// nobody depends on that. The gid of -1 leaves the group as it was.
bool GiveToNobody(const std::string& path) {
  return lchown(path.c_str(), NobodyUid(), static_cast<gid_t>(-1)) == 0;
}

// mkdir cuts the mode by the umask, so chmod sets it again in full. Under a umask of 022 a
// directory asked for as 0777 would come out as 0755, and a row that expects a refusal for it
// would have nothing to refuse.
bool MakeDirectory(const std::string& path, mode_t mode) {
  return mkdir(path.c_str(), mode) == 0 && chmod(path.c_str(), mode) == 0;
}

// Fails if the name is taken, a dangling link included, so a leftover of an earlier row shows up
// as a failed plant. The default content is one byte, which the login test reads back.
bool MakeFile(const std::string& path, mode_t mode,
              const std::string& content = "x") {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
  if (fd < 0) return false;
  // fchmod undoes the cut that the umask made in the mode given to open, so 0620 or 0644 is
  // exactly what the checks see.
  const bool written = write(fd, content.data(), content.size()) ==
                           static_cast<ssize_t>(content.size()) &&
                       fchmod(fd, mode) == 0;
  // close stands first so that the descriptor is released even when the write or the fchmod
  // failed.
  return close(fd) == 0 && written;
}

// Gives the permission bits with set-id and sticky bits but without the file type. A missing path
// gives 0, which differs from every mode the tests expect.
mode_t ModeOf(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// lstat makes a dangling link count as existing, so a test can tell a link that was removed from
// one whose target is merely missing.
bool Exists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

// The names of the rows skipped, for the test's own skip message.
class SkippedRows {
 public:
  void Add(const std::string& name) {
    text_ += (text_.empty() ? "" : ", ") + name;
  }
  // GTEST_SKIP returns from this method alone, not from the test that called it. Tests therefore
  // call it as their last statement, after the rows that could run have been checked; a failure
  // recorded before it still fails the test.
  void ReportIfAny() const {
    if (!text_.empty()) GTEST_SKIP() << kNeedsRoot << ": " << text_;
  }

 private:
  std::string text_;
};

// A fresh directory of this process's, 0755, under the temporary
// directory, removed with everything in it afterwards.
class FilesTest : public ::testing::Test {
 protected:
  // mkdtemp writes the final name over the X's in place, so the pattern is the real path
  // afterwards. It makes the directory 0700; the chmod brings it to 0755.
  void SetUp() override {
    std::string pattern = fs::temp_directory_path() / "qumo-files-XXXXXX";
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    base_ = pattern;
    ASSERT_EQ(chmod(base_.c_str(), 0755), 0);
  }
  // The overload with an error code does not throw, so a failed cleanup does not turn into a
  // failed test.
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  // The path is joined as text and not normalized, so dots and links in a target reach the library
  // as written. An empty name would leave a trailing slash, which is why Held treats it apart.
  std::string In(const std::string& relative) const {
    return base_ + "/" + relative;
  }

  // Opens base_ or a directory below it through the same walk the first tests check, without
  // making anything. It uses EXPECT because ASSERT cannot be used in a function that returns a
  // value; after a failure the caller gets whatever the walk left in the directory.
  Directory Held(const std::string& relative = "") const {
    Directory directory;
    const Status status = qumo::files::OpenTrustedDirectory(
        relative.empty() ? base_ : In(relative), qumo::files::ProcessTrust(),
        false, &directory);
    EXPECT_TRUE(status.ok()) << status.Text();
    return directory;
  }

  std::string base_;
};

// Each case prepares the way below base_ and names the directory to walk
// to; a refusal names the place refused and why.
struct WalkCase {
  const char* name;
  std::function<bool(const std::string& base)> prepare;
  const char* target;
  Kind kind;
  const char* refused;  // below base_, for kRefused
  // Compared as a prefix, so a row can stop before a uid that differs between systems.
  const char* why;
  bool needs_root;
};

// Each row starts from an empty base_, plants its tree, walks to the target and compares the kind.
// A refusal must also name the exact place at fault, which can lie above the target, and an
// accepted walk must end in the directory the kernel finds for the same path.
TEST_F(FilesTest, TheWalkRefusesEveryPlaceAnotherAccountCouldChange) {
  const WalkCase cases[] = {
      {"a directory of nobody on the way",
       [](const std::string& b) {
         // "a" changes hands before "b" is made in it, so "b" still belongs to root and "a" is the
         // one place at fault.
         return MakeDirectory(b + "/a", 0755) && GiveToNobody(b + "/a") &&
                MakeDirectory(b + "/a/b", 0755);
       },
       "a/b", Kind::kRefused, "a", "it belongs to uid ", true},
      {"a directory any account can write on the way",
       [](const std::string& b) {
         return MakeDirectory(b + "/a", 0777) &&
                MakeDirectory(b + "/a/b", 0755);
       },
       "a/b", Kind::kRefused, "a", "other accounts can write it (mode 0777)",
       false},
      {"root's directory under one any account can write (renamed away)",
       [](const std::string& b) {
         // The target itself is sound at 0755, yet whoever can write "open" can rename "d" away
         // and put another directory under its name. The refusal therefore names "open", not
         // "open/d".
         return MakeDirectory(b + "/open", 0777) &&
                MakeDirectory(b + "/open/d", 0755);
       },
       "open/d", Kind::kRefused, "open",
       "other accounts can write it (mode 0777)", false},
      {"a sticky directory at the end",
       [](const std::string& b) { return MakeDirectory(b + "/s", 01777); }, "s",
       Kind::kRefused, "s", "other accounts can write it (mode 1777)", false},
      {"a directory of nobody below a sticky one",
       [](const std::string& b) {
         return MakeDirectory(b + "/s", 01777) &&
                MakeDirectory(b + "/s/n", 0755) && GiveToNobody(b + "/s/n") &&
                MakeDirectory(b + "/s/n/d", 0755);
       },
       "s/n/d", Kind::kRefused, "s/n", "it belongs to uid ", true},
      {"a link of nobody in a sticky directory",
       [](const std::string& b) {
         // The directory the link leads to belongs to root and is closed, so the owner of the link
         // is the sole reason to refuse. The sticky bit does not keep that owner from replacing
         // the link.
         return MakeDirectory(b + "/s", 01777) &&
                MakeDirectory(b + "/real", 0755) &&
                symlink((b + "/real").c_str(), (b + "/s/l").c_str()) == 0 &&
                GiveToNobody(b + "/s/l");
       },
       "s/l", Kind::kRefused, "s/l", "it is a link of uid ", true},
      {"a file where a directory belongs",
       [](const std::string& b) { return MakeFile(b + "/f", 0644); }, "f/d",
       Kind::kRefused, "f", "it is not a directory", false},
      {"a missing directory",
       [](const std::string& b) { return MakeDirectory(b + "/a", 0755); },
       "a/none", Kind::kAbsent, "", "", false},
      {"a sticky directory on the way to root's own",
       [](const std::string& b) {
         // The same mode that is refused for the last directory is accepted on the way: the sticky
         // bit keeps other accounts from renaming or removing root's "d", though they can still
         // add names beside it.
         return MakeDirectory(b + "/s", 01777) &&
                MakeDirectory(b + "/s/d", 0755);
       },
       "s/d", Kind::kOk, "", "", false},
      {"a link of root's in a sticky directory",
       [](const std::string& b) {
         // The relative target is resolved from the directory that holds the link: s/l leads to
         // s/../real, which is "real" below base_.
         return MakeDirectory(b + "/s", 01777) &&
                MakeDirectory(b + "/real", 0755) &&
                symlink("../real", (b + "/s/l").c_str()) == 0;
       },
       "s/l", Kind::kOk, "", "", false},
      {"dots and a link in a closed directory",
       [](const std::string& b) {
         // The walk goes to "a", stays there for the dot, follows to-b into a/b, comes back to "a"
         // for the two dots and ends in a/b.
         return MakeDirectory(b + "/a", 0755) &&
                MakeDirectory(b + "/a/b", 0755) &&
                symlink("b", (b + "/a/to-b").c_str()) == 0;
       },
       "a/./to-b/../b", Kind::kOk, "", "", false},
  };
  SkippedRows skipped;
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !IsRoot()) {
      skipped.Add(c.name);
      continue;
    }
    std::error_code ignored;
    // Rows reuse names such as "a" and "s", and MakeDirectory fails on a name that exists, so what
    // the last row planted has to go first.
    for (const auto& entry : fs::directory_iterator(base_)) {
      fs::remove_all(entry.path(), ignored);
    }
    ASSERT_TRUE(c.prepare(base_));
    Directory directory;
    const Status status = qumo::files::OpenTrustedDirectory(
        In(c.target), qumo::files::ProcessTrust(), false, &directory);
    EXPECT_EQ(status.kind, c.kind) << status.Text();
    if (c.kind == Kind::kRefused) {
      EXPECT_EQ(status.path, In(c.refused));
      // rfind with position 0 can match at the very start only, so 0 means that the reason begins
      // with the expected text.
      EXPECT_EQ(status.why.rfind(c.why, 0), 0u) << status.why;
      EXPECT_EQ(status.Text(), "refused " + status.path + ": " + status.why);
      EXPECT_FALSE(directory.is_open());
    }
    if (c.kind == Kind::kOk) {
      // stat follows the links and dots of the target as the kernel does; the same inode number on
      // both sides shows that the walk ended where the path leads.
      struct stat opened;
      struct stat expected;
      ASSERT_TRUE(directory.is_open());
      ASSERT_EQ(fstat(directory.fd(), &opened), 0);
      ASSERT_EQ(stat(In(c.target).c_str(), &expected), 0);
      EXPECT_EQ(opened.st_ino, expected.st_ino) << "the directory walked to";
      EXPECT_EQ(directory.owner(), geteuid());
    }
  }
  skipped.ReportIfAny();
}

// A server trusts the account it serves as besides root, and no other.
TEST_F(FilesTest, TheWalkTrustsTheOtherAccountItIsGivenAndNoMore) {
  if (!IsRoot()) GTEST_SKIP() << kNeedsRoot;
  ASSERT_TRUE(MakeDirectory(In("served"), 0755) && GiveToNobody(In("served")));
  Directory directory;
  // Run as root, the process trusts root alone, so the message names no second account.
  const Status as_root = qumo::files::OpenTrustedDirectory(
      In("served"), qumo::files::ProcessTrust(), false, &directory);
  EXPECT_EQ(as_root.kind, Kind::kRefused);
  EXPECT_EQ(as_root.why, "it belongs to uid " + std::to_string(NobodyUid()) +
                             ", not to root");
  // Nothing on disk has changed since the refusal; the trust passed in makes the difference.
  const Status serving = qumo::files::OpenTrustedDirectory(
      In("served"), qumo::files::RootAnd(NobodyUid()), false, &directory);
  EXPECT_TRUE(serving.ok()) << serving.Text();
  EXPECT_EQ(directory.owner(), NobodyUid());
  // A neighbouring uid shows that the exact account counts, not just that some second account was
  // given. With nobody at 65534 the message must say "not to root or uid 65533".
  const Status another = qumo::files::OpenTrustedDirectory(
      In("served"), qumo::files::RootAnd(NobodyUid() - 1), false, &directory);
  EXPECT_EQ(another.kind, Kind::kRefused);
  EXPECT_NE(
      another.why.find("not to root or uid " + std::to_string(NobodyUid() - 1)),
      std::string::npos)
      << another.why;
}

// Both levels of x/y are missing, so the walk has to make one and then go on through it to make
// the next.
TEST_F(FilesTest, TheWalkMakesWhatIsMissingAndChecksItLikeWhatWasFound) {
  const mode_t saved = umask(0077);
  Directory directory;
  const Status made = qumo::files::OpenTrustedDirectory(
      In("x/y"), qumo::files::ProcessTrust(), true, &directory);
  // The umask belongs to the whole process. It is put back before the first ASSERT, which could
  // leave the test and pass the tight umask on to later ones.
  umask(saved);
  ASSERT_TRUE(made.ok()) << made.Text();
  EXPECT_TRUE(Exists(In("x/y")));
  EXPECT_EQ(directory.path(), In("x/y"));
}

// The mode given applies to the last level, while levels made on the way get 0755. The umask of
// 0077 would cut that 0755 to 0700, so the check on "serve" also shows that modes are set
// regardless of the umask.
TEST_F(FilesTest, LevelsAreMadeWithTheirModesAndRefusedWhenOthersCouldChange) {
  const Directory base = Held();
  const mode_t saved = umask(0077);
  Directory made;
  const Status status =
      qumo::files::OpenDirectoryIn(base, "serve/upload", 0700, true, &made);
  umask(saved);
  ASSERT_TRUE(status.ok()) << status.Text();
  EXPECT_EQ(ModeOf(In("serve")), 0755u) << "a level on the way";
  EXPECT_EQ(ModeOf(In("serve/upload")), 0700u);
  EXPECT_EQ(made.path(), In("serve/upload"));
  // A level found keeps its mode.
  ASSERT_EQ(chmod(In("serve/upload").c_str(), 0750), 0);
  // The call asks for 0700 again but finds 0750. That is accepted, since the group can read but
  // not write, and the mode is left alone.
  ASSERT_TRUE(
      qumo::files::OpenDirectoryIn(base, "serve/upload", 0700, true, &made)
          .ok());
  EXPECT_EQ(ModeOf(In("serve/upload")), 0750u);

  struct Case {
    const char* name;
    std::function<bool()> plant;  // at base_/level
    Kind kind;
    const char* why;
    bool needs_root;
  };
  const std::string elsewhere = In("elsewhere");
  ASSERT_TRUE(MakeDirectory(elsewhere, 0755));
  // The row with a file of nobody expects the owner as the reason and not the type, although a
  // file is wrong there in both respects.
  const Case cases[] = {
      {"missing, not to be made", [] { return true; }, Kind::kAbsent, "",
       false},
      {"open to every account",
       [&] { return MakeDirectory(In("level"), 0777); }, Kind::kRefused,
       "other accounts can write it (mode 0777)", false},
      {"a link to a directory",
       [&] { return symlink(elsewhere.c_str(), In("level").c_str()) == 0; },
       Kind::kRefused, "it is a symbolic link, not a directory", false},
      {"a directory of nobody",
       [&] {
         return MakeDirectory(In("level"), 0755) && GiveToNobody(In("level"));
       },
       Kind::kRefused, "it belongs to uid ", true},
      {"a file of nobody",
       [&] { return MakeFile(In("level"), 0644) && GiveToNobody(In("level")); },
       Kind::kRefused, "it belongs to uid ", true},
  };
  SkippedRows skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !IsRoot()) {
      skipped.Add(c.name);
      continue;
    }
    std::error_code ignored;
    // remove_all deletes a link and not what it points to, so "elsewhere" outlives the row that
    // links to it.
    fs::remove_all(In("level"), ignored);
    ASSERT_TRUE(c.plant());
    Directory level;
    // Making is allowed in every row but the absent one, so that in the others the refusal of
    // "level" is what keeps "below" from being made. In the link row, level/below resolves to
    // elsewhere/below, so the check after it would also notice a directory made through the link.
    const Status found = qumo::files::OpenDirectoryIn(
        base, "level/below", 0700, c.kind != Kind::kAbsent, &level);
    EXPECT_EQ(found.kind, c.kind) << found.Text();
    EXPECT_EQ(found.why.rfind(c.why, 0), 0u) << found.why;
    EXPECT_FALSE(Exists(In("level/below"))) << "nothing made below";
  }
  Directory dots;
  // Making is allowed here too, so the path with two dots has to be turned down before "x" is made
  // from it.
  EXPECT_EQ(
      qumo::files::OpenDirectoryIn(base, "serve/../x", 0700, true, &dots).kind,
      Kind::kBadArgument);
  EXPECT_FALSE(Exists(In("x")));
  skipped.ReportIfAny();
}

// The checks of an opened file, each row a place where a file is opened.
TEST_F(FilesTest, OpenedFilesAreCheckedWhateverTheyAreOpenedFor) {
  const Directory base = Held();
  const uid_t me = geteuid();
  struct Case {
    const char* name;
    std::function<bool(const std::string& file)> plant;
    int flags;
    // In order: the owner the file must have, whether a second name is refused, and the mode bits
    // that must all be clear. With 077 a file of 0644 fails on 044; with 022 a file of 0620 fails
    // on 020.
    FileRules rules;
    Kind kind;
    const char* why;
    bool needs_root;
  };
  const std::string target = In("target");
  ASSERT_TRUE(MakeFile(target, 0600, "secret"));
  const auto own = [](const std::string& f) { return MakeFile(f, 0600); };
  const Case cases[] = {
      {"a file of its own",
       own,
       O_RDONLY,
       {me, false, 0},
       Kind::kOk,
       "",
       false},
      {"missing",
       [](const std::string&) { return true; },
       O_RDONLY,
       {me, false, 0},
       Kind::kAbsent,
       "",
       false},
      {"a link to a file of its own",
       [&](const std::string& f) {
         return symlink(target.c_str(), f.c_str()) == 0;
       },
       O_RDONLY,
       {me, false, 0},
       Kind::kRefused,
       "it is a symbolic link",
       false},
      {"a FIFO read",
       [](const std::string& f) { return mkfifo(f.c_str(), 0600) == 0; },
       O_RDONLY,
       {me, false, 0},
       Kind::kRefused,
       "it is not a regular file",
       false},
      {"a FIFO written",
       [](const std::string& f) { return mkfifo(f.c_str(), 0600) == 0; },
       O_WRONLY,
       {me, true, 0},
       Kind::kRefused,
       "it is not a regular file",
       false},
      {"a directory",
       [](const std::string& f) { return MakeDirectory(f, 0700); },
       O_RDONLY,
       {me, false, 0},
       Kind::kRefused,
       "it is not a regular file",
       false},
      // The owner is checked for reading too: root reading another
      // account's configuration would take its word.
      {"a file of nobody read",
       [](const std::string& f) {
         return MakeFile(f, 0644) && GiveToNobody(f);
       },
       O_RDONLY,
       {me, false, 0},
       Kind::kRefused,
       "it belongs to uid ",
       true},
      {"a file of nobody written",
       [](const std::string& f) {
         return MakeFile(f, 0644) && GiveToNobody(f);
       },
       O_WRONLY,
       {me, true, 0},
       Kind::kRefused,
       "it belongs to uid ",
       true},
      {"a second name written",
       [&](const std::string& f) {
         // Making the link brings the count of "target" to 2. Writing through this name would
         // change the file under its other name as well, so the rule for a written file refuses
         // it.
         return link(target.c_str(), f.c_str()) == 0;
       },
       O_RDWR,
       {me, true, 0},
       Kind::kRefused,
       "it has 2 names, so it is also a file elsewhere",
       false},
      {"a second name read",
       [&](const std::string& f) {
         // The same two names are accepted here because the rule against them is off for this
         // read.
         return link(target.c_str(), f.c_str()) == 0;
       },
       O_RDONLY,
       {me, false, 0},
       Kind::kOk,
       "",
       false},
      {"readable by others where none may open it",
       [](const std::string& f) { return MakeFile(f, 0644); },
       O_RDONLY,
       {me, false, 077},
       Kind::kRefused,
       "other accounts can read it (mode 0644)",
       false},
      {"writable by the group where none may write it",
       [](const std::string& f) { return MakeFile(f, 0620); },
       O_RDONLY,
       {me, false, 022},
       Kind::kRefused,
       "other accounts can write it (mode 0620)",
       false},
      {"executable by others where none may open it",
       [](const std::string& f) { return MakeFile(f, 0601); },
       O_RDONLY,
       {me, false, 077},
       Kind::kRefused,
       "other accounts can use it",
       false},
  };
  SkippedRows skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !IsRoot()) {
      skipped.Add(c.name);
      continue;
    }
    std::error_code ignored;
    // For the rows with a second name this also brings the link count of "target" back to 1.
    fs::remove_all(In("file"), ignored);
    ASSERT_TRUE(c.plant(In("file")));
    int fd = -1;
    // A plain blocking open of a FIFO waits for the other end, which no row provides. The FIFO
    // rows must come back with a refusal instead of hanging.
    const Status status =
        qumo::files::OpenFileIn(base, "file", c.flags, c.rules, &fd);
    EXPECT_EQ(status.kind, c.kind) << status.Text();
    EXPECT_EQ(status.why.rfind(c.why, 0), 0u) << status.why;
    if (status.ok()) {
      // The caller must get an ordinary blocking descriptor that is closed on exec, however the
      // file was opened for the checks.
      EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "blocking once checked";
      EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
      close(fd);
    } else {
      EXPECT_EQ(fd, -1);
    }
  }
  EXPECT_EQ(qumo::test::ReadFile(target), "secret");
  int fd = -1;
  // The name has to be a single entry of the held directory, so a slash, either form of dots and
  // an empty name are errors of the caller and not refusals of a file.
  for (const char* name : {"a/b", "..", ".", ""}) {
    EXPECT_EQ(
        qumo::files::OpenFileIn(base, name, O_RDONLY, {me, false, 0}, &fd).kind,
        Kind::kBadArgument)
        << name;
  }
  // O_TRUNC would empty the file in the open itself, before its owner, type or names could be
  // checked, so the flag is rejected outright.
  EXPECT_EQ(qumo::files::OpenFileIn(base, "target", O_RDWR | O_TRUNC,
                                    {me, true, 0}, &fd)
                .kind,
            Kind::kBadArgument);
  EXPECT_EQ(qumo::test::ReadFile(target), "secret") << "never truncated";
  skipped.ReportIfAny();
}

TEST_F(FilesTest, FilesAreMadeExclusivelyWithExactlyTheirModes) {
  const Directory base = Held();
  const mode_t saved = umask(0077);
  int fd = -1;
  // Under the umask of 0077 a plain open would leave 0600; the file must still come out as 0644.
  const Status made = qumo::files::CreateFileIn(base, "new", O_RDWR, 0644, &fd);
  umask(saved);
  ASSERT_TRUE(made.ok()) << made.Text();
  close(fd);
  EXPECT_EQ(ModeOf(In("new")), 0644u);
  EXPECT_EQ(qumo::files::CreateFileIn(base, "new", O_RDWR, 0644, &fd).kind,
            Kind::kExists);
  // A dangling link is a name taken, never a way to make its target.
  ASSERT_EQ(symlink(In("made-through-link").c_str(), In("link").c_str()), 0);
  EXPECT_EQ(qumo::files::CreateFileIn(base, "link", O_RDWR, 0600, &fd).kind,
            Kind::kExists);
  EXPECT_FALSE(Exists(In("made-through-link")));

  // Tells the two outcomes of the same call apart: the first call makes "turn", the second finds
  // it and applies the rules to it.
  bool was_made = false;
  const FileRules rules = qumo::files::RulesFor(base, O_RDONLY);
  ASSERT_TRUE(qumo::files::OpenOrCreateFileIn(base, "turn", O_RDONLY, 0600,
                                              rules, &fd, &was_made)
                  .ok());
  close(fd);
  EXPECT_TRUE(was_made);
  ASSERT_TRUE(qumo::files::OpenOrCreateFileIn(base, "turn", O_RDONLY, 0600,
                                              rules, &fd, &was_made)
                  .ok());
  close(fd);
  EXPECT_FALSE(was_made);
  // The dangling link is a taken name, so nothing can be made there, and opening it is refused as
  // a link. The answer is kRefused, where CreateFileIn on the same name gives kExists.
  EXPECT_EQ(qumo::files::OpenOrCreateFileIn(base, "link", O_RDONLY, 0600, rules,
                                            &fd, &was_made)
                .kind,
            Kind::kRefused);
  EXPECT_FALSE(Exists(In("made-through-link")));

  // With a link count of 0 the file can be examined through its descriptor alone, hence fstat, and
  // it is gone once that is closed.
  ASSERT_TRUE(qumo::files::CreateUnnamedFileIn(base, O_RDWR, 0600, &fd).ok());
  struct stat unnamed;
  ASSERT_EQ(fstat(fd, &unnamed), 0);
  close(fd);
  EXPECT_EQ(unnamed.st_nlink, 0u) << "no name another account could open";
  EXPECT_EQ(unnamed.st_mode & 07777, 0600u);
}

// Two removals are compared. RemoveFileIn takes a regular file of the given owner and, if a stat
// is passed, that very file; RemoveEntryIn also takes a link, but neither removes a directory.
TEST_F(FilesTest, RemovalTakesTheNameAndNeverWhatALinkNames) {
  const Directory base = Held();
  const uid_t me = geteuid();
  ASSERT_TRUE(MakeFile(In("target"), 0600));
  ASSERT_EQ(symlink(In("target").c_str(), In("link").c_str()), 0);
  EXPECT_EQ(qumo::files::RemoveFileIn(base, "link", me, nullptr).kind,
            Kind::kRefused);
  EXPECT_TRUE(Exists(In("link")));
  EXPECT_TRUE(qumo::files::RemoveEntryIn(base, "link").ok());
  EXPECT_FALSE(Exists(In("link")));
  EXPECT_TRUE(Exists(In("target"))) << "what the link named stays";

  // A file put in the place of the one made is not removed for it.
  struct stat made;
  // Renaming keeps the inode, so "kept" is still the file recorded here, while the new "target" is
  // another one. As the old file still exists, its inode number cannot be given to the new file.
  ASSERT_EQ(lstat(In("target").c_str(), &made), 0);
  ASSERT_EQ(rename(In("target").c_str(), In("kept").c_str()), 0);
  ASSERT_TRUE(MakeFile(In("target"), 0600));
  EXPECT_EQ(qumo::files::RemoveFileIn(base, "target", me, &made).kind,
            Kind::kRefused);
  EXPECT_TRUE(Exists(In("target")));
  EXPECT_TRUE(qumo::files::RemoveFileIn(base, "kept", me, &made).ok());
  EXPECT_FALSE(Exists(In("kept")));
  // A null stat leaves out the comparison with a known file; the name is gone by now, so the
  // result is kAbsent.
  EXPECT_EQ(qumo::files::RemoveFileIn(base, "kept", me, nullptr).kind,
            Kind::kAbsent);

  ASSERT_TRUE(MakeDirectory(In("dir"), 0700));
  EXPECT_EQ(qumo::files::RemoveEntryIn(base, "dir").kind, Kind::kRefused);
  EXPECT_TRUE(Exists(In("dir")));
  EXPECT_EQ(qumo::files::RemoveFileIn(base, "dir", me, nullptr).kind,
            Kind::kRefused);

  // The skip comes this late so that everything above is checked without root too.
  if (!IsRoot()) GTEST_SKIP() << kNeedsRoot << ": a file of nobody";
  ASSERT_TRUE(MakeFile(In("foreign"), 0600) && GiveToNobody(In("foreign")));
  EXPECT_EQ(qumo::files::RemoveFileIn(base, "foreign", me, nullptr).kind,
            Kind::kRefused);
  EXPECT_TRUE(Exists(In("foreign")));
}

// The login's files: the file and every directory up to "/" checked as
// the state root is, the file closed to other accounts.
TEST_F(FilesTest, ALoginFileIsUsedOnlyWhereNoOtherAccountCanChangeOrReadIt) {
  struct Case {
    const char* name;
    std::function<bool(const std::string& b)> plant;  // makes b/d/users
    // Chooses the trust for the row: root and nobody when set, otherwise that of the process
    // itself.
    bool serving_nobody;
    Kind kind;
    const char* refused;
    const char* why;
    bool needs_root;
  };
  const auto closed = [](const std::string& b) {
    return MakeDirectory(b + "/d", 0755) && MakeFile(b + "/d/users", 0600);
  };
  const Case cases[] = {
      {"closed everywhere", closed, false, Kind::kOk, "", "", false},
      {"readable by every account",
       [](const std::string& b) {
         return MakeDirectory(b + "/d", 0755) && MakeFile(b + "/d/users", 0644);
       },
       false, Kind::kRefused, "d/users",
       "other accounts can read it (mode 0644)", false},
      {"its directory writable by the group",
       [](const std::string& b) {
         return MakeDirectory(b + "/d", 0775) && MakeFile(b + "/d/users", 0600);
       },
       false, Kind::kRefused, "d", "other accounts can write it (mode 0775)",
       false},
      {"its directory root's under one any account can write",
       [](const std::string& b) {
         // The file and its own directory are closed; the fault lies one level higher, so the
         // check has to cover the whole way up and name "open".
         return MakeDirectory(b + "/open", 0777) &&
                MakeDirectory(b + "/open/d", 0755) &&
                MakeFile(b + "/open/d/users", 0600);
       },
       false, Kind::kRefused, "open", "other accounts can write it (mode 0777)",
       false},
      {"a link in its place",
       [](const std::string& b) {
         return MakeDirectory(b + "/d", 0755) && MakeFile(b + "/real", 0600) &&
                symlink((b + "/real").c_str(), (b + "/d/users").c_str()) == 0;
       },
       false, Kind::kRefused, "d/users", "it is a symbolic link", false},
      {"a second name",
       [](const std::string& b) {
         // A second name is refused here although the file is just read, unlike in OpenFileIn with
         // that rule off.
         return MakeDirectory(b + "/d", 0755) && MakeFile(b + "/real", 0600) &&
                link((b + "/real").c_str(), (b + "/d/users").c_str()) == 0;
       },
       false, Kind::kRefused, "d/users", "it has 2 names", false},
      {"missing",
       [](const std::string& b) { return MakeDirectory(b + "/d", 0755); },
       false, Kind::kAbsent, "", "", false},
      {"its directory of nobody",
       [](const std::string& b) {
         // The file keeps its owner; its directory alone changes hands, and an owner of the
         // directory could replace the file in it.
         return MakeDirectory(b + "/d", 0755) &&
                MakeFile(b + "/d/users", 0600) && GiveToNobody(b + "/d");
       },
       false, Kind::kRefused, "d", "it belongs to uid ", true},
      {"the file of nobody",
       [](const std::string& b) {
         return MakeDirectory(b + "/d", 0755) &&
                MakeFile(b + "/d/users", 0600) && GiveToNobody(b + "/d/users");
       },
       false, Kind::kRefused, "d/users", "it belongs to uid ", true},
      {"the file and its directory of the serving account",
       [](const std::string& b) {
         return MakeDirectory(b + "/d", 0755) &&
                MakeFile(b + "/d/users", 0600) && GiveToNobody(b + "/d") &&
                GiveToNobody(b + "/d/users");
       },
       true, Kind::kOk, "", "", true},
  };
  SkippedRows skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !IsRoot()) {
      skipped.Add(c.name);
      continue;
    }
    std::error_code ignored;
    // Besides freeing the names, this keeps the choice of path below from finding open/d/users
    // left by an earlier row.
    for (const auto& entry : fs::directory_iterator(base_)) {
      fs::remove_all(entry.path(), ignored);
    }
    ASSERT_TRUE(c.plant(base_));
    const qumo::files::Trust trust = c.serving_nobody
                                         ? qumo::files::RootAnd(NobodyUid())
                                         : qumo::files::ProcessTrust();
    // One row plants its file below "open" and the others below "d". The row with a missing file
    // falls to d/users, which is the path it needs.
    const std::string users =
        Exists(In("open/d/users")) ? In("open/d/users") : In("d/users");
    const Status checked = qumo::files::CheckTrustedFile(users, trust, 077);
    EXPECT_EQ(checked.kind, c.kind) << checked.Text();
    if (c.kind == Kind::kRefused) {
      EXPECT_EQ(checked.path, In(c.refused));
      EXPECT_EQ(checked.why.rfind(c.why, 0), 0u) << checked.why;
    }
    if (c.kind == Kind::kOk) {
      int fd = -1;
      // What the check accepted must also open under the same trust and mask; reading the one byte
      // MakeFile wrote shows that the descriptor works.
      ASSERT_TRUE(qumo::files::OpenTrustedFile(users, trust, 077, &fd).ok());
      char byte = 0;
      EXPECT_EQ(read(fd, &byte, 1), 1);
      close(fd);
    }
  }
  skipped.ReportIfAny();
}

// Opens inside a held directory never follow a link and never leave it,
// through openat2 or through openat where the kernel has no openat2.
TEST_F(FilesTest, OpensBeneathAHeldDirectoryNeverFollowOrLeaveIt) {
  const Directory base = Held();
  ASSERT_TRUE(MakeDirectory(In("inner"), 0755));
  ASSERT_TRUE(MakeFile(In("file"), 0600));
  // The link is relative and would lead to inner/file, which does not exist. Following it would
  // give ENOENT, so ELOOP proves that it was not followed.
  ASSERT_EQ(symlink("file", In("inner/link").c_str()), 0);
  const Directory inner = Held("inner");
  struct Case {
    const char* name;
    int flags;
    int error;
  };
  // Both ways of opening must set the same errno, so callers need not know which one the kernel
  // allowed. The link opened as a directory gives ENOTDIR instead of ELOOP.
  const Case cases[] = {
      {"../file", O_RDONLY, EXDEV},
      {"link", O_RDONLY, ELOOP},
      {"link", O_PATH | O_DIRECTORY, ENOTDIR},
  };
  using Open = int (*)(int, const std::string&, int, mode_t);
  const Open opens[] = {qumo::files::internal::OpenBeneath,
                        qumo::files::internal::OpenBeneathWithoutOpenat2};
  for (const Open open_beneath : opens) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) +
                   (open_beneath == opens[0] ? " openat2" : " openat"));
      errno = 0;
      const int fd = open_beneath(inner.fd(), c.name, c.flags, 0);
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(errno, c.error);
      if (fd >= 0) close(fd);
    }
    // A plain name must still open, or a function that failed on everything would pass the rows
    // above. The caller passes no O_CLOEXEC, yet the descriptor must have it set.
    const int fd = open_beneath(base.fd(), "file", O_RDONLY, 0);
    EXPECT_GE(fd, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    if (fd >= 0) close(fd);
  }
}

}  // namespace
