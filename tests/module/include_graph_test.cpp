// The module's folders as layers: module/ (the method table) on top, log/
// and retention/ beside each other below it, base/ below them and
// platform/ (the declarations the module is built against) at the bottom.
// A file includes only from its own folder or from a layer below; a header
// named without a folder must be one of platform/.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::map<std::string, int> kLayers = {
    {"platform", 0}, {"base", 1}, {"log", 2}, {"retention", 2}, {"module", 3}};

// Why |folder|'s file may not include |included|, or nothing when it may.
// |platform_has| tells whether platform/ holds a header of that name.
std::optional<std::string> RefusedInclude(
    const std::string& folder, const std::string& included,
    const std::function<bool(const std::string&)>& platform_has) {
  const size_t slash = included.find('/');
  if (slash == std::string::npos) {
    if (platform_has(included)) return std::nullopt;
    return "names no header of platform/";
  }
  const std::string target = included.substr(0, slash);
  const auto layer = kLayers.find(target);
  if (layer == kLayers.end()) return "reaches outside the module's layers";
  if (target == folder) return std::nullopt;
  const int own = kLayers.at(folder);
  if (layer->second > own) return "includes upward";
  if (layer->second == own) return "includes a folder beside its own";
  return std::nullopt;
}

// The quoted includes of |file|.
std::vector<std::string> QuotedIncludes(const fs::path& file) {
  static const std::regex include_line(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::ifstream in(file);
  std::vector<std::string> includes;
  std::string line;
  std::smatch match;
  while (std::getline(in, line)) {
    if (std::regex_search(line, match, include_line)) {
      includes.push_back(match[1]);
    }
  }
  return includes;
}

bool PlatformHas(const std::string& header) {
  return fs::is_regular_file(fs::path(QUMO_SOURCE_DIR) / "platform" / header);
}

TEST(IncludeGraphTest, TheRuleRefusesWhatRunsAgainstTheLayers) {
  const auto platform = [](const std::string& name) {
    return name == "nubc.h" || name == "webapi_host.h";
  };
  const struct {
    const char* folder;
    const char* included;
    bool refused;
  } cases[] = {
      {"log", "log/log_query.h", false},
      {"log", "base/privileged_section.h", false},
      {"log", "nubc.h", false},
      {"module", "log/dr_log.h", false},
      {"module", "base/export.h", false},
      {"base", "webapi_host.h", false},
      {"log", "module/entry.h", true},
      {"retention", "module/entry.h", true},
      {"base", "log/log_query.h", true},
      {"log", "retention/retention_target.h", true},
      {"retention", "log/dr_log.h", true},
      {"platform", "base/export.h", true},
      {"log", "qumo_appliance.h", true},
      {"retention", "standin/system/export.h", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " includes " + c.included);
    EXPECT_EQ(RefusedInclude(c.folder, c.included, platform).has_value(),
              c.refused);
  }
}

TEST(IncludeGraphTest, NoFileOfTheModuleIncludesAgainstTheLayers) {
  std::vector<std::string> refused;
  int files = 0;
  for (const auto& [folder, layer] : kLayers) {
    for (const fs::directory_entry& entry :
         fs::recursive_directory_iterator(fs::path(QUMO_SOURCE_DIR) / folder)) {
      const std::string extension = entry.path().extension();
      if (!entry.is_regular_file() ||
          (extension != ".h" && extension != ".cpp")) {
        continue;
      }
      ++files;
      for (const std::string& included : QuotedIncludes(entry.path())) {
        if (const auto why = RefusedInclude(folder, included, PlatformHas)) {
          refused.push_back(
              fs::relative(entry.path(), QUMO_SOURCE_DIR).string() +
              " includes " + included + ": " + *why);
        }
      }
    }
  }
  EXPECT_GT(files, 20) << "the module's sources were not found";
  EXPECT_EQ(refused, std::vector<std::string>());
}

}  // namespace
