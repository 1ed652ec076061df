#include "temp_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "directories.h"
#include "error_state.h"
#include "export.h"
#include "fault_switch.h"
#include "leftover_files.h"
#include "nubc.h"
#include "qumo_appliance.h"
#include "state_root.h"

namespace qumo_system {
namespace {

bool WriteAll(int fd, const std::string& content) {
  size_t written = 0;
  while (written < content.size()) {
    const ssize_t n =
        write(fd, content.data() + written, content.size() - written);
    if (n < 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool ReplaceFile(const std::string& path, const std::string& content,
                 mode_t mode) {
  const std::string directory = ParentDirectory(path);
  if (!MakeDirectories(directory)) return false;
  std::string temp = path + ".XXXXXX";
  const int fd = mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) {
    QUMO_RECORD_FAILURE(QUMO_ERR_IO);
    return false;
  }
  const bool written = WriteAll(fd, content) && fchmod(fd, mode) == 0 &&
                       fsync(fd) == 0;
  if (close(fd) != 0 || !written || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    QUMO_RECORD_FAILURE(QUMO_ERR_IO);
    return false;
  }
  // The rename itself is durable only once the directory is synced.
  const int directory_fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory_fd >= 0) {
    fsync(directory_fd);
    close(directory_fd);
  }
  return true;
}

}  // namespace qumo_system

QUMO_EXPORT int NUBCFileITmpName(const char* prefix, char* name, size_t size) {
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  if (name == nullptr) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return -1;
  }
  std::string path;
  if (!qumo_system::ResolveAppliancePath(prefix, &path)) return -1;
  const std::string directory = qumo_system::ParentDirectory(path);
  path += "XXXXXX";
  if (path.size() >= size) {
    QUMO_RECORD_FAILURE(QUMO_ERR_NO_ROOM);
    return -1;
  }
  // Like /tmp: anyone may create files there, only owners remove them.
  if (!qumo_system::MakeDirectories(directory, 01777)) return -1;
  // What killed requests left behind goes before a new file comes.
  qumo_system::RemoveFilesOfGoneCreators(directory);
  const int fd = mkostemp(&path[0], O_CLOEXEC);
  if (fd < 0) {
    QUMO_RECORD_FAILURE(QUMO_ERR_IO);
    return -1;
  }
  close(fd);
  // The caller removes the file, not its record; a later sweep drops that.
  qumo_system::RecordCreator(path);
  return qumo_system::CopyOut(path, name, size) ? 0 : -1;
}

QUMO_EXPORT int QUMOApplianceTmpLeftoversRemove(void) {
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  std::string tmp;
  if (!qumo_system::ResolveAppliancePath("/tmp", &tmp)) return -1;
  return qumo_system::RemoveFilesOfGoneCreators(tmp);
}
