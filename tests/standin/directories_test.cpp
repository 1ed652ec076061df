// Directories of the state root (QUMOApplianceDirectoryOpen): made with the
// modes asked for, and refused, with nothing made, where another account
// could change the way to them. The cases need no second account: a
// directory any account may write, or a link where a directory belongs,
// is refused whoever made it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "nubc.h"
#include "qumo_appliance.h"
#include "tests/support/scoped_env.h"
#include "tests/support/state_root.h"

namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

bool Exists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

// Opens |directory| of the root as the library does; whether it could.
bool Opens(const char* directory, unsigned mode = 0700) {
  const int fd = QUMOApplianceDirectoryOpen(directory, mode);
  if (fd < 0) return false;
  close(fd);
  return true;
}

class DirectoriesTest : public ::testing::Test {
 protected:
  qumo::test::ScopedStateRoot root_;
};

TEST_F(DirectoriesTest,
       MissingDirectoriesAreMadeWithTheirModesWhateverTheUmask) {
  const mode_t saved = umask(0077);
  const bool opened = Opens("/serve/upload", 0700) && Opens("/etc", 0755);
  umask(saved);
  ASSERT_TRUE(opened) << NUBCErrGet();
  EXPECT_EQ(ModeOf(root_.Path("serve")), 0755u) << "a directory on the way";
  EXPECT_EQ(ModeOf(root_.Path("serve/upload")), 0700u);
  EXPECT_EQ(ModeOf(root_.Path("etc")), 0755u);
  struct stat status;
  ASSERT_EQ(lstat(root_.Path("serve/upload").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, geteuid());
}

TEST_F(DirectoriesTest, AMissingStateRootIsMadeWithTheDirectoriesAboveIt) {
  const std::string root = root_.Path("above/root");
  const qumo::test::ScopedEnv state_root("QUMO_ROOT", root.c_str());
  ASSERT_TRUE(Opens("/tmp")) << NUBCErrGet();
  EXPECT_EQ(ModeOf(root_.Path("above")), 0755u);
  EXPECT_EQ(ModeOf(root), 0755u);
  EXPECT_EQ(ModeOf(root + "/tmp"), 0700u);
}

TEST_F(DirectoriesTest, PlacesOthersCouldChangeAreRefusedAndNothingIsMade) {
  struct Case {
    const char* label;
    // Prepares the root at |base|; the root is base/root.
    void (*prepare)(const std::string& base);
    const char* open;      // the directory asked for
    const char* not_made;  // inside the root, must not exist afterwards
  };
  const Case cases[] = {
      {"a link where a directory belongs",
       [](const std::string& base) {
         fs::create_directories(base + "/root");
         fs::create_directories(base + "/elsewhere");
         symlink((base + "/elsewhere").c_str(), (base + "/root/serve").c_str());
       },
       "/serve/upload", "serve/upload"},
      {"a directory of the root that others can write",
       [](const std::string& base) {
         fs::create_directories(base + "/root/serve");
         chmod((base + "/root/serve").c_str(), 0777);
       },
       "/serve/upload", "serve/upload"},
      {"a state root that others can write",
       [](const std::string& base) {
         fs::create_directories(base + "/root");
         chmod((base + "/root").c_str(), 01777);
       },
       "/serve", "serve"},
      {"a directory above the root that others can write",
       [](const std::string& base) {
         fs::create_directories(base + "/root");
         chmod(base.c_str(), 0777);
       },
       "/serve", "serve"},
      {"a file where the root belongs",
       [](const std::string& base) {
         fs::create_directories(base);
         close(open((base + "/root").c_str(), O_CREAT | O_WRONLY, 0644));
       },
       "/serve", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string base = root_.Path("case");
    c.prepare(base);
    const std::string root = base + "/root";
    {
      const qumo::test::ScopedEnv state_root("QUMO_ROOT", root.c_str());
      EXPECT_FALSE(Opens(c.open));
      EXPECT_EQ(NUBCErrGet(), QUMO_ERR_UNSAFE);
    }
    if (*c.not_made != '\0') {
      EXPECT_FALSE(Exists(root + "/" + c.not_made));
      EXPECT_FALSE(Exists(base + "/elsewhere/upload"))
          << "made through the link";
    }
    chmod(base.c_str(), 0755);
    fs::remove_all(base);
  }
}

// The way to the root may lead through links that no other account could
// have made, and through a sticky directory such as /tmp; "." and ".."
// count as the directories they name, and a relative root is taken from
// the working directory.
TEST_F(DirectoriesTest, TheWayToTheRootMayTakeSafeLinksAndStickyDirectories) {
  fs::create_directories(root_.Path("real/root"));
  symlink(root_.Path("real").c_str(), root_.Path("link").c_str());
  fs::create_directories(root_.Path("sticky"));
  chmod(root_.Path("sticky").c_str(), 01777);
  fs::create_directories(root_.Path("sticky/root"));
  const std::string cwd = fs::current_path().string();
  fs::current_path(root_.path());
  const struct {
    const char* label;
    std::string root;
    std::string made;
  } cases[] = {
      {"through a link", root_.Path("link/root"), root_.Path("real/root/tmp")},
      {"with . and ..", root_.Path("real/./root/../root"),
       root_.Path("real/root/tmp")},
      {"in a sticky directory", root_.Path("sticky/root"),
       root_.Path("sticky/root/tmp")},
      {"relative", "real/root", root_.Path("real/root/tmp")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const qumo::test::ScopedEnv state_root("QUMO_ROOT", c.root.c_str());
    EXPECT_TRUE(Opens("/tmp")) << NUBCErrGet();
    EXPECT_EQ(ModeOf(c.made), 0700u);
    rmdir(c.made.c_str());
  }
  fs::current_path(cwd);
}

TEST_F(DirectoriesTest, ModesOthersCouldWriteAndBadPathsAreBadArguments) {
  const struct {
    const char* directory;
    unsigned mode;
  } cases[] = {{"/serve", 0777}, {"/serve", 01700},   {"/serve", 0720},
               {nullptr, 0700},  {"/../serve", 0700}, {"", 0700}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.directory == nullptr ? "null" : c.directory);
    EXPECT_EQ(QUMOApplianceDirectoryOpen(c.directory, c.mode), -1);
    EXPECT_EQ(NUBCErrGet(), QUMO_ERR_BAD_ARGUMENT);
  }
  EXPECT_FALSE(Exists(root_.Path("serve")));
}

}  // namespace
