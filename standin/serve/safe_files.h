// The few file operations qumo-serve needs, each done so that no other
// account can redirect it: directories reached by the same checked walk
// from "/" as the state root, files opened without following a link and
// written beside their place, then renamed into it.
#ifndef QUMO_STANDIN_SERVE_SAFE_FILES_H_
#define QUMO_STANDIN_SERVE_SAFE_FILES_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

#include "standin/system/directories.h"

namespace qumo::serve {

using HeldDirectory = qumo::system::Directory;

enum class Reached { kOpened, kAbsent, kRefused, kFailed };

// The directory at the absolute |path|, checked from "/" as the state root
// is. kRefused when another account could change it or a directory above
// it; a line "qumo-serve: refused PATH: WHY" has then gone to stderr.
Reached OpenTrustedDirectory(const std::string& path, HeldDirectory* directory);

// The directory |relative| of the state root that QUMO_ROOT names ("" for
// the root itself), with |create| made where missing, the last level 0700;
// checked as OpenTrustedDirectory.
Reached OpenStateRootDirectory(const std::string& relative, bool create,
                               HeldDirectory* directory);

// Whether files of |uid| may be trusted: root's and this process's user's.
bool IsTrustedOwner(uid_t uid);

// The status of |name| in |directory| itself (a link is not followed);
// nothing when there is no such entry or it cannot be looked at.
std::optional<struct stat> StatusIn(const HeldDirectory& directory,
                                    const std::string& name);

// Reads the regular file |name| of |directory|, opened without following a
// link or waiting on a FIFO; nothing (errno set) when it cannot be.
std::optional<std::string> ReadFileIn(const HeldDirectory& directory,
                                      const std::string& name,
                                      struct stat* status);

// Writes |content| as the file |name| of |directory| with exactly |mode|:
// made as NAME.new (a leftover of that name removed first), synced, and
// renamed over NAME. False with |why| set when it could not be.
bool ReplaceFileIn(const HeldDirectory& directory, const std::string& name,
                   const std::string& content, mode_t mode, std::string* why);

// Removes the file |name| of |directory|, if there is one.
void RemoveFileIn(const HeldDirectory& directory, const std::string& name);

}  // namespace qumo::serve

#endif  // QUMO_STANDIN_SERVE_SAFE_FILES_H_
