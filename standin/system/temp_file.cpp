/*
 * Makes temporary files and uses them to replace whole files. ReplaceFile writes the new content
 * to a temporary neighbour and renames it over the target, while NUBCFileITmpName leaves an empty
 * file in place and gives its path to the caller. Both first clear the directory of files whose
 * makers are gone; QUMOApplianceTmpLeftoversRemove does that step alone for "tmp".
 */
#include "temp_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "directories.h"
#include "error_state.h"
#include "export.h"
#include "fault_switch.h"
#include "files.h"
#include "leftover_files.h"
#include "nubc.h"
#include "qumo_appliance.h"
#include "state_root.h"

namespace qumo::system {
namespace {

// Temporary directories are the appliance's alone: what is made in them
// and read back is no other account's business.
constexpr mode_t kTemporaryDirectoryMode = 0700;

// write() may take only part of what it is offered: if it takes 4 of 10 bytes, the next turn
// offers the 6 from offset 4. Empty content succeeds without a write.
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

bool ReplaceFile(const Directory& directory, const std::string& name,
                 const std::string& content, mode_t mode) {
  RemoveLeftoversOfGoneMakers(directory);
  std::string temp;
  const int fd = CreateTemporaryFile(directory, name + ".new", mode, &temp);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, content) && fsync(fd) == 0;
  // close() stands first so that the descriptor is released even when writing failed. The rename
  // is reached only after write, sync and close have all succeeded, so |name| never leads to
  // partial content.
  if (close(fd) != 0 || !written ||
      !files::RenameIn(directory, temp, name).ok()) {
    files::RemoveEntryIn(directory, temp);
    QUMO_RECORD_FAILURE(QUMO_ERR_IO);
    return false;
  }
  // The rename itself is durable only once the directory is synced.
  fsync(directory.fd());
  return true;
}

}  // namespace qumo::system

QUMO_EXPORT int NUBCFileITmpName(const char* prefix, char* name, size_t size) {
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  if (name == nullptr) {
    QUMO_RECORD_FAILURE(QUMO_ERR_BAD_ARGUMENT);
    return -1;
  }
  std::string relative_directory;
  std::string base;
  if (!qumo::system::SplitAppliancePath(prefix, &relative_directory, &base)) {
    return -1;
  }
  qumo::system::Directory directory;
  if (qumo::system::OpenRootDirectory(
          relative_directory, qumo::system::kTemporaryDirectoryMode, true,
          &directory) != qumo::system::DirectoryOpen::kOpened) {
    return -1;
  }
  // What killed requests left behind goes before a new file comes.
  qumo::system::RemoveLeftoversOfGoneMakers(directory);
  std::string made;
  const int fd =
      qumo::system::CreateTemporaryFile(directory, base, 0600, &made);
  if (fd < 0) return -1;
  close(fd);
  if (!qumo::system::CopyOut(directory.PathOf(made), name, size)) {
    // The caller gets no path on failure, so the file has to be removed here.
    qumo::files::RemoveEntryIn(directory, made);
    return -1;
  }
  return 0;
}

QUMO_EXPORT int QUMOApplianceTmpLeftoversRemove(void) {
  QUMO_RETURN_IF_FAULT_INJECTED(-1);
  qumo::system::Directory tmp;
  switch (qumo::system::OpenRootDirectory(
      "tmp", qumo::system::kTemporaryDirectoryMode, false, &tmp)) {
    // A directory that does not exist holds no leftovers, so this counts as success.
    case qumo::system::DirectoryOpen::kAbsent:
      return 0;
    case qumo::system::DirectoryOpen::kFailed:
      return -1;
    case qumo::system::DirectoryOpen::kOpened:
      break;
  }
  return qumo::system::RemoveLeftoversOfGoneMakers(tmp);
}
