#include "tests/support/state_root.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace qumo::test {
namespace {

// A new directory under the temporary directory, open to every account.
std::string MakeStateRoot() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "qumo-test-XXXXXX").string();
  if (mkdtemp(&pattern[0]) == nullptr) {
    throw std::runtime_error("cannot create a state root under " + pattern);
  }
  // The host may run handlers as an unprivileged account.
  chmod(pattern.c_str(), 0755);
  return pattern;
}

}  // namespace

ScopedStateRoot::ScopedStateRoot()
    : path_(MakeStateRoot()),
      root_("QUMO_ROOT", path_.c_str()),
      fail_("QUMO_FAIL", nullptr) {}

// The variables are restored after the root is gone, as the members end.
ScopedStateRoot::~ScopedStateRoot() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ScopedStateRoot::Path(const std::string& relative) const {
  return path_ + "/" + relative;
}

void ScopedStateRoot::WriteFile(const std::string& relative,
                                const std::string& content) const {
  const std::filesystem::path file = Path(relative);
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::vector<std::string> ScopedStateRoot::FilesWithPrefix(
    const std::string& relative, const std::string& prefix) const {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator(Path(relative), error)) {
    const std::string name = entry.path().filename().string();
    if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
  }
  return names;
}

ScopedFault::ScopedFault(const std::string& functions)
    : fail_("QUMO_FAIL", functions.c_str()) {}

}  // namespace qumo::test
