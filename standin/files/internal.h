// What the parts of the files library share and no caller needs.
#ifndef QUMO_STANDIN_FILES_INTERNAL_H_
#define QUMO_STANDIN_FILES_INTERNAL_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "files.h"

namespace qumo::files::internal {

Status Ok();
Status Refused(const std::string& path, const std::string& why);
// A failed system call, errno as it is now.
Status Failed(const std::string& what, const std::string& path);
Status FailedWith(const std::string& what, const std::string& path, int error);
Status Absent(const std::string& path);
Status BadName(const std::string& path);

bool WritableByOthers(const struct stat& status);
// "0755"
std::string ModeText(mode_t mode);
std::string Join(const std::string& directory, const std::string& name);

// A single name of a directory entry: not empty, no '/', not "." or "..".
bool IsSingleName(const std::string& name);

// openat of the single name |name| below |directory| that never follows
// a link and never leaves |directory|: openat2 with RESOLVE_BENEATH,
// RESOLVE_NO_SYMLINKS and RESOLVE_NO_MAGICLINKS, or, where openat2 is
// missing or filtered out (ENOSYS, EPERM), openat with O_NOFOLLOW. O_NOFOLLOW
// and O_CLOEXEC are always added. -1 with errno set, ELOOP for a link (O_PATH
// without O_DIRECTORY opens the link itself, as O_NOFOLLOW does).
int OpenBeneath(int directory, const std::string& name, int flags, mode_t mode);

// OpenBeneath through openat alone, the fallback, for tests as well.
int OpenBeneathWithoutOpenat2(int directory, const std::string& name, int flags,
                              mode_t mode);

}  // namespace qumo::files::internal

#endif  // QUMO_STANDIN_FILES_INTERNAL_H_
