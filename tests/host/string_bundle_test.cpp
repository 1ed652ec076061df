/*
 * Checks how a StringBundle finds texts in a language file: the order of sections, restriction to
 * one section, the file's syntax and the syslog lines about faulty input. Each test creates its
 * ScopedStringsDir before the bundle, so that the directory variable is set and old syslog lines
 * are cleared by the time the bundle exists. Destruction runs the other way round, so the bundle
 * goes before the directory does.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <syslog.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "tests/support/scoped_env.h"
#include "tests/support/syslog_capture.h"
#include "webapi_host.h"

namespace {

// Points QUMO_STRINGS_DIR at a fresh directory while the object lives, or,
// for the repository's own texts, unsets it.
class ScopedStringsDir {
 public:
  enum Use { kFreshDirectory, kRepositoryTexts };

  explicit ScopedStringsDir(Use use = kFreshDirectory)
      : path_(use == kFreshDirectory ? MakeDirectory() : ""),
        variable_("QUMO_STRINGS_DIR",
                  use == kFreshDirectory ? path_.c_str() : nullptr) {
    qumo::test::ClearSyslogLines();
  }
  ~ScopedStringsDir() {
    // An empty path means that no directory was made, so there is nothing to remove.
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  // A copy would remove the same directory a second time.
  ScopedStringsDir(const ScopedStringsDir&) = delete;
  ScopedStringsDir& operator=(const ScopedStringsDir&) = delete;

  // Useful only with kFreshDirectory: with an empty path_ it would name /enu.strings in the root
  // directory.
  std::string FilePath() const { return path_ + "/enu.strings"; }

  // The stream is a temporary, so the file is flushed and closed before this returns and a bundle
  // built next sees all of it.
  void WriteLanguageFile(const std::string& content) const {
    std::ofstream(FilePath(), std::ios::binary) << content;
  }

 private:
  static std::string MakeDirectory() {
    // mkdtemp overwrites the six X characters in place, so it needs this writable string, which
    // then holds the real path.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "strings-XXXXXX").string();
    if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp");
    return pattern;
  }

  // Must stay declared before variable_: members are initialized in this order, and variable_ is
  // built from path_.c_str().
  std::string path_;
  qumo::test::ScopedEnv variable_;
};

// Returns a std::string so that EXPECT_EQ compares characters and not pointers.
std::string Text(const StringBundle& bundle, const char* key,
                 const char* section = "") {
  return bundle.Text(key, section);
}

TEST(StringBundleTest, RepositoryTextsOfTheModuleSections) {
  const ScopedStringsDir dir(ScopedStringsDir::kRepositoryTexts);
  const StringBundle bundle("common", "log", "tree", nullptr, nullptr, nullptr);
  struct Case {
    const char* key;
    const char* text;
  };
  const Case cases[] = {
      {"logattr", "Level"},
      {"log_time", "Time"},
      {"log_account", "User"},
      {"log_action", "Event"},
      {"drlog_title", "Disaster Recovery Log"},
      {"no_such_key", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(bundle, c.key), c.text) << "key \"" << c.key << "\"";
  }
  // A null key gives an empty text, not a null pointer. Like the unknown keys above, it leaves
  // nothing in syslog.
  EXPECT_STREQ(bundle.Text(nullptr, ""), "");
  EXPECT_TRUE(qumo::test::TakeSyslogLines().empty());
}

TEST(StringBundleTest, SectionsAreSearchedInTheOrderGiven) {
  ScopedStringsDir dir;
  dir.WriteLanguageFile(
      "[a]\nshared = \"from a\"\nonly_a = \"a\"\n"
      "[b]\nshared = \"from b\"\nonly_b = \"b\"\n"
      "[c]\nonly_c = \"c\"\n");
  // The null in third place ends the list of names, so "c" behind it is not searched, although the
  // file has that section.
  const StringBundle a_first("a", "b", nullptr, "c", nullptr, nullptr);
  const StringBundle b_first("b", "a", nullptr, nullptr, nullptr, nullptr);
  struct Case {
    const char* label;
    // A reference, so both bundles have to outlive the list of cases.
    const StringBundle& bundle;
    const char* key;
    const char* section;
    const char* text;
  };
  const Case cases[] = {
      {"first section wins", a_first, "shared", "", "from a"},
      {"other order", b_first, "shared", "", "from b"},
      {"later section", a_first, "only_b", "", "b"},
      {"restricted to b", a_first, "shared", "b", "from b"},
      {"restricted, key elsewhere", a_first, "only_a", "b", ""},
      {"section not requested", b_first, "only_c", "", ""},
      {"after a null name", a_first, "only_c", "", ""},
      {"restricted to a section not requested", b_first, "only_c", "c", ""},
      {"null section searches all", a_first, "only_b", nullptr, "b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(c.bundle, c.key, c.section), c.text) << c.label;
  }
}

TEST(StringBundleTest, FileFormat) {
  ScopedStringsDir dir;
  dir.WriteLanguageFile(
      "# comment\r\n"
      "; another comment\r\n"
      "orphan = \"outside any section\"\r\n"
      "  [ log ]  \r\n"
      "  spaced   =   \"  padded text \"  \r\n"
      "quoted = \"say \"hi\"\"\r\n"
      "empty = \"\"\r\n"
      "twice = \"first\"\r\n"
      "twice = \"second\"\r\n"
      "unquoted = text\r\n"
      "no equals sign\r\n"
      "bad key! = \"x\"\r\n"
      "after = \"still read\"\r\n");
  const StringBundle bundle("log", nullptr, nullptr, nullptr, nullptr, nullptr);
  struct Case {
    const char* key;
    const char* text;
  };
  const Case cases[] = {
      {"spaced", "  padded text "}, {"quoted", "say \"hi\""}, {"empty", ""},
      {"twice", "second"},          {"unquoted", ""},         {"orphan", ""},
      {"after", "still read"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(bundle, c.key), c.text) << "key \"" << c.key << "\"";
  }
  const auto lines = qumo::test::TakeSyslogLines();
  // ASSERT, because the loop below indexes the four faulty_lines by the position of each log line.
  // It also relies on the warnings coming in file order.
  ASSERT_EQ(lines.size(), 4u);
  const char* const faulty_lines[] = {
      "line 3:", "line 10:", "line 11:", "line 12:"};
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].priority, LOG_WARNING) << lines[i].text;
    EXPECT_NE(lines[i].text.find(dir.FilePath()), std::string::npos)
        << lines[i].text;
    EXPECT_NE(lines[i].text.find(faulty_lines[i]), std::string::npos)
        << lines[i].text;
  }
}

TEST(StringBundleTest, MissingFileGivesEmptyTextsAndSaysWhy) {
  // The directory exists but no language file is written into it. The one error line has to name
  // both the path and the system's reason.
  ScopedStringsDir dir;
  const StringBundle bundle("log", nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_STREQ(bundle.Text("logattr", ""), "");
  const auto lines = qumo::test::TakeSyslogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].priority, LOG_ERR);
  EXPECT_NE(lines[0].text.find(dir.FilePath()), std::string::npos)
      << lines[0].text;
  EXPECT_NE(lines[0].text.find("No such file"), std::string::npos)
      << lines[0].text;
}

TEST(StringBundleTest, TextStaysAtOneAddressWhileTheBundleLives) {
  ScopedStringsDir dir;
  dir.WriteLanguageFile("[log]\nk = \"v\"\n");
  const StringBundle bundle("log", nullptr, nullptr, nullptr, nullptr, nullptr);
  const char* first = bundle.Text("k", "");
  // On const char* this compares addresses, so a search of all sections and one restricted to
  // "log" must give the very same pointer.
  EXPECT_EQ(bundle.Text("k", "log"), first);
  EXPECT_STREQ(first, "v");
}

}  // namespace
