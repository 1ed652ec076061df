#include "tests/support/state_root.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace qumo_test {
namespace {

bool SaveEnv(const char* name, std::string* value) {
  const char* current = getenv(name);
  if (current == nullptr) return false;
  *value = current;
  return true;
}

void RestoreEnv(const char* name, bool had, const std::string& value) {
  if (had) {
    setenv(name, value.c_str(), 1);
  } else {
    unsetenv(name);
  }
}

}  // namespace

ScopedStateRoot::ScopedStateRoot() {
  had_root_ = SaveEnv("QUMO_ROOT", &saved_root_);
  had_fail_ = SaveEnv("QUMO_FAIL", &saved_fail_);
  std::string pattern =
      (std::filesystem::temp_directory_path() / "qumo-test-XXXXXX").string();
  if (mkdtemp(&pattern[0]) == nullptr) {
    throw std::runtime_error("cannot create a state root under " + pattern);
  }
  // The host may run handlers as an unprivileged account.
  chmod(pattern.c_str(), 0755);
  path_ = pattern;
  setenv("QUMO_ROOT", path_.c_str(), 1);
  unsetenv("QUMO_FAIL");
}

ScopedStateRoot::~ScopedStateRoot() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  RestoreEnv("QUMO_ROOT", had_root_, saved_root_);
  RestoreEnv("QUMO_FAIL", had_fail_, saved_fail_);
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

ScopedFault::ScopedFault(const std::string& functions) {
  had_ = SaveEnv("QUMO_FAIL", &saved_);
  setenv("QUMO_FAIL", functions.c_str(), 1);
}

ScopedFault::~ScopedFault() { RestoreEnv("QUMO_FAIL", had_, saved_); }

}  // namespace qumo_test
