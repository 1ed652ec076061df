#include "state_root.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "error_state.h"
#include "export.h"
#include "fault_switch.h"
#include "qumo_appliance.h"

namespace qumo::system {
namespace {

const char* NonEmptyEnv(const char* name) {
  const char* value = getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

bool HasParentComponent(const std::string& path) {
  size_t start = 0;
  // Compares whole components, so "a/.." is caught at its second one while "a..b" passes. Running
  // until start is past the size also covers a path that ends in a slash, whose last component is
  // empty.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::string StateRoot() {
  if (const char* root = NonEmptyEnv("QUMO_ROOT")) return root;
  // XDG_STATE_HOME only counts when absolute; a relative one
  // is ignored as it would be by other programs.
  const char* state_home = NonEmptyEnv("XDG_STATE_HOME");
  if (state_home != nullptr && state_home[0] == '/') {
    return std::string(state_home) + "/qumo";
  }
  if (const char* home = NonEmptyEnv("HOME")) {
    return std::string(home) + "/.local/state/qumo";
  }
  return "/var/tmp/qumo-" + std::to_string(getuid());
}

bool ApplianceRelativePath(const char* appliance_path, std::string* relative) {
  if (appliance_path == nullptr || *appliance_path == '\0') {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return false;
  }
  *relative = appliance_path;
  // "/a/b" becomes "a/b". For "///" the search gives npos, so the erase empties the string and the
  // next check refuses it.
  relative->erase(0, relative->find_first_not_of('/'));
  if (relative->empty() || HasParentComponent(*relative)) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return false;
  }
  return true;
}

bool ResolveAppliancePath(const char* appliance_path, std::string* path) {
  std::string relative;
  if (!ApplianceRelativePath(appliance_path, &relative)) return false;
  std::string root = StateRoot();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  *path = root + "/" + relative;
  return true;
}

bool CopyOut(const std::string& text, char* buffer, size_t size) {
  // The terminator needs a byte too: a text of 4 characters needs a size of at least 5, and size 0
  // is refused even for an empty text.
  if (buffer == nullptr || text.size() >= size) {
    QUMO_RECORD_FAILURE(buffer == nullptr ? QUMO_ERR_BAD_ARGUMENT
                                          : QUMO_ERR_NO_ROOM);
    return false;
  }
  memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace qumo::system

QUMO_EXPORT int QUMOApplianceRootGet(char* path, size_t size) {
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  return qumo::system::CopyOut(qumo::system::StateRoot(), path, size) ? 0 : -1;
}

QUMO_EXPORT int QUMOAppliancePathResolve(const char* appliance_path, char* path,
                                         size_t size) {
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  std::string resolved;
  if (!qumo::system::ResolveAppliancePath(appliance_path, &resolved)) return -1;
  return qumo::system::CopyOut(resolved, path, size) ? 0 : -1;
}
