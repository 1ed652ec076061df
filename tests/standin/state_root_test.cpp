// The state root and the appliance paths that resolve inside it.
#include "tests/support/state_root.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "nubc.h"
#include "qumo_appliance.h"
#include "tests/support/scoped_env.h"

namespace {

// Asks the appliance again on each call, so a test can change the environment between two calls
// and compare the answers.
std::string Root() {
  char root[4096];
  EXPECT_EQ(QUMOApplianceRootGet(root, sizeof(root)), 0);
  return root;
}

// The order the rows fix: a non-empty QUMO_ROOT as it stands, then an absolute XDG_STATE_HOME plus
// "/qumo", then HOME plus "/.local/state/qumo", then a name in /var/tmp that ends in the user id.
TEST(StateRootTest, DefaultsFollowTheEnvironment) {
  qumo::test::ScopedStateRoot scoped;
  struct Case {
    const char* name;
    const char* qumo_root;
    const char* state_home;
    const char* home;
    std::string root;
  };
  const Case cases[] = {
      {"QUMO_ROOT wins", "/srv/q", "/x", "/h", "/srv/q"},
      {"empty QUMO_ROOT falls back", "", "/x", "/h", "/x/qumo"},
      {"XDG_STATE_HOME", nullptr, "/x", "/h", "/x/qumo"},
      {"relative XDG_STATE_HOME ignored", nullptr, "rel", "/h",
       "/h/.local/state/qumo"},
      {"HOME", nullptr, nullptr, "/h", "/h/.local/state/qumo"},
      {"nothing set", nullptr, nullptr, nullptr,
       "/var/tmp/qumo-" + std::to_string(getuid())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These live for one pass of the loop, so no row sees the values of the one before. A null
    // value stands for an unset variable, which the table keeps apart from an empty one.
    qumo::test::ScopedEnv root("QUMO_ROOT", c.qumo_root);
    qumo::test::ScopedEnv state("XDG_STATE_HOME", c.state_home);
    qumo::test::ScopedEnv home("HOME", c.home);
    EXPECT_EQ(Root(), c.root);
  }
}

// A root remembered from the first call would fail here: the inner scope has to change the answer,
// and its end has to bring the first root back.
TEST(StateRootTest, IsReadOnEveryCall) {
  qumo::test::ScopedStateRoot first;
  EXPECT_EQ(Root(), first.path());
  {
    qumo::test::ScopedStateRoot second;
    EXPECT_EQ(Root(), second.path());
  }
  EXPECT_EQ(Root(), first.path());
}

TEST(StateRootTest, AppliancePathsResolveInsideTheRoot) {
  qumo::test::ScopedStateRoot root;
  struct Case {
    const char* name;
    const char* path;
    std::string resolved;  // empty: refused
  };
  // ".." is refused as a whole component, even where the path would stay inside the root as in
  // "/etc/..", but "..b" and "c.." are ordinary names. A path without any component is refused
  // too.
  const Case cases[] = {
      {"absolute", "/etc.defaults/qumoinfo.conf",
       root.Path("etc.defaults/qumoinfo.conf")},
      {"relative", "etc/x", root.Path("etc/x")},
      {"doubled slashes", "//tmp/qumolog", root.Path("tmp/qumolog")},
      {"dots inside names", "/a/..b/c..", root.Path("a/..b/c..")},
      {"parent component", "/etc/../../outside", ""},
      {"parent at the end", "/etc/..", ""},
      {"only the root", "/", ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The preset text shows that a refusal writes nothing into the caller's buffer.
    char path[4096] = "untouched";
    const int result = QUMOAppliancePathResolve(c.path, path, sizeof(path));
    if (c.resolved.empty()) {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(NUBCErrGet(), QUMO_ERR_BAD_ARGUMENT);
      EXPECT_STREQ(path, "untouched");
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(path, c.resolved);
    }
  }
}

TEST(StateRootTest, ResultsThatDoNotFitAreRefused) {
  qumo::test::ScopedStateRoot root;
  // Eight bytes hold seven characters and the NUL, too few for the scoped root's path or for
  // anything below it.
  char small[8] = "keep";
  EXPECT_EQ(QUMOApplianceRootGet(small, sizeof(small)), -1);
  EXPECT_EQ(NUBCErrGet(), QUMO_ERR_NO_ROOM);
  EXPECT_EQ(QUMOAppliancePathResolve("/etc/x", small, sizeof(small)), -1);
  EXPECT_STREQ(small, "keep");
  EXPECT_EQ(QUMOApplianceRootGet(nullptr, 100), -1);
  EXPECT_EQ(NUBCErrGet(), QUMO_ERR_BAD_ARGUMENT);
}

}  // namespace
