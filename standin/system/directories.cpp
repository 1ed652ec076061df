#include "directories.h"

#include <errno.h>
#include <sys/stat.h>

#include "error_state.h"
#include "qumo_appliance.h"

namespace qumo_system {
namespace {

// Creates one directory whose parent exists; an existing one is fine.
bool MakeOneDirectory(const std::string& directory, mode_t mode) {
  if (mkdir(directory.c_str(), mode) == 0) {
    return chmod(directory.c_str(), mode) == 0;
  }
  struct stat status;
  return errno == EEXIST && stat(directory.c_str(), &status) == 0 &&
         S_ISDIR(status.st_mode);
}

}  // namespace

std::string ParentDirectory(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool MakeDirectories(const std::string& directory, mode_t mode) {
  struct stat status;
  if (stat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    return true;
  }
  for (size_t slash = directory.find('/', 1); slash != std::string::npos;
       slash = directory.find('/', slash + 1)) {
    if (!MakeOneDirectory(directory.substr(0, slash), 0755)) {
      QUMO_RECORD_FAILURE(QUMO_ERR_IO);
      return false;
    }
  }
  if (!MakeOneDirectory(directory, mode)) {
    QUMO_RECORD_FAILURE(QUMO_ERR_IO);
    return false;
  }
  return true;
}

}  // namespace qumo_system
