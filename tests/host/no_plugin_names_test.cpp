// The host, the services and the server know no plug-in: no file of theirs
// names an api of the disaster-recovery module. What the host must know of
// a method comes from the plug-in's description (method_description.h).
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string FileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

// The apis the module's description names.
std::vector<std::string> ModuleApis() {
  Json::Value description;
  std::istringstream(FileText(fs::path(QUMO_SOURCE_DIR) /
                              "module/QUMO.DisasterRecovery.json")) >>
      description;
  return description["apis"].getMemberNames();
}

// "file: api" for each file below |folders| that names one of |apis|.
std::vector<std::string> FilesNaming(const std::vector<std::string>& folders,
                                     const std::vector<std::string>& apis) {
  std::vector<std::string> found;
  for (const std::string& folder : folders) {
    for (const auto& entry :
         fs::recursive_directory_iterator(fs::path(QUMO_SOURCE_DIR) / folder)) {
      if (!entry.is_regular_file()) continue;
      const std::string text = FileText(entry.path());
      for (const std::string& api : apis) {
        if (text.find(api) != std::string::npos) {
          found.push_back(entry.path().string() + ": " + api);
        }
      }
    }
  }
  return found;
}

TEST(NoPluginNamesTest, TheModuleDescribesItsApis) {
  const std::vector<std::string> apis = ModuleApis();
  EXPECT_EQ(apis,
            (std::vector<std::string>{"QUMO.DisasterRecovery.Log",
                                      "QUMO.DisasterRecovery.Retention"}));
}

TEST(NoPluginNamesTest, NoSourceOfTheHostOrTheServicesNamesAnApiOfTheModule) {
  const std::vector<std::string> folders = {
      "standin/common", "standin/system", "standin/host_library",
      "standin/host_program", "standin/serve"};
  EXPECT_EQ(FilesNaming(folders, ModuleApis()), std::vector<std::string>{});
}

// The walk itself finds a name where there is one.
TEST(NoPluginNamesTest, TheWalkFindsANameWhereThereIsOne) {
  EXPECT_FALSE(FilesNaming({"module"}, ModuleApis()).empty());
}

}  // namespace
