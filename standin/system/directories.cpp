#include "directories.h"

#include <string>

#include "error_state.h"
#include "export.h"
#include "fault_switch.h"
#include "files.h"
#include "qumo_appliance.h"
#include "state_root.h"

namespace qumo::system {
namespace {

DirectoryOpen Recorded(const files::Status& status) {
  if (status.ok()) return DirectoryOpen::kOpened;
  if (status.kind == files::Status::Kind::kAbsent)
    return DirectoryOpen::kAbsent;
  QUMO_RECORD_STATUS(status);
  return DirectoryOpen::kFailed;
}

bool ValidRelativeName(const std::string& name) {
  return !name.empty() && name != "." && name != "..";
}

}  // namespace

bool IsTrustedAccount(uid_t uid) { return files::ProcessTrust().Trusts(uid); }

DirectoryOpen OpenStateRoot(bool create, Directory* root) {
  const files::Status status = files::OpenTrustedDirectory(
      StateRoot(), files::ProcessTrust(), create, root);
  // A root that is made is never absent.
  if (create && status.kind == files::Status::Kind::kAbsent) {
    QUMO_RECORD_FAILURE(QUMO_ERR_IO);
    return DirectoryOpen::kFailed;
  }
  return Recorded(status);
}

DirectoryOpen OpenRootDirectory(const std::string& relative, mode_t mode,
                                bool create, Directory* directory) {
  Directory root;
  const DirectoryOpen opened = OpenStateRoot(create, &root);
  if (opened != DirectoryOpen::kOpened) return opened;
  return Recorded(
      files::OpenDirectoryIn(root, relative, mode, create, directory));
}

bool SplitAppliancePath(const char* appliance_path, std::string* directory,
                        std::string* name) {
  std::string relative;
  if (!ApplianceRelativePath(appliance_path, &relative)) return false;
  const size_t slash = relative.rfind('/');
  *name = slash == std::string::npos ? relative : relative.substr(slash + 1);
  *directory = slash == std::string::npos ? "" : relative.substr(0, slash);
  if (!ValidRelativeName(*name)) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return false;
  }
  return true;
}

}  // namespace qumo::system

QUMO_EXPORT int QUMOApplianceDirectoryOpen(const char* appliance_dir,
                                           unsigned mode) {
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  if (appliance_dir == nullptr || (mode & ~0777u) != 0 || (mode & 022u) != 0) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return -1;
  }
  qumo::system::Directory directory;
  std::string relative;
  const bool root =
      std::string(appliance_dir).find_first_not_of('/') == std::string::npos &&
      *appliance_dir != '\0';
  if (!root && !qumo::system::ApplianceRelativePath(appliance_dir, &relative)) {
    return -1;
  }
  if (qumo::system::OpenRootDirectory(relative, static_cast<mode_t>(mode), true,
                                      &directory) !=
      qumo::system::DirectoryOpen::kOpened) {
    return -1;
  }
  return directory.Release();
}
