// The few file operations qumo-serve needs, each through the stand-in's
// files library (standin/files), so that no other account can redirect
// them: directories reached by the same checked walk from "/" as the state
// root, files opened without following a link and written beside their
// place, then renamed into it. What the library refuses is said on stderr
// and in the system log ("qumo-serve: refused PATH: WHY").
#ifndef QUMO_STANDIN_SERVE_SAFE_FILES_H_
#define QUMO_STANDIN_SERVE_SAFE_FILES_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

#include "standin/files/files.h"

namespace qumo::serve {

using HeldDirectory = qumo::files::Directory;

enum class Reached { kOpened, kAbsent, kRefused, kFailed };

// The directory at the absolute |path|, checked from "/" as the state root
// is, under this process's trust (root and its user). kRefused when
// another account could change it or a directory above it; kFailed with
// errno set.
Reached OpenTrustedDirectory(const std::string& path, HeldDirectory* directory);

// The directory |relative| of the state root |root| ("" for the root
// itself), with |create| made where missing (the root and the levels on
// the way 0755, the last level 0700), checked as OpenTrustedDirectory and
// each level below the root as its owner's alone.
Reached OpenStateRootDirectory(const std::string& root,
                               const std::string& relative, bool create,
                               HeldDirectory* directory);

// Whether files of |uid| may be trusted: root's and this process's user's.
bool IsTrustedOwner(uid_t uid);

// The status of |name| in |directory| itself (a link is not followed);
// nothing when there is no such entry or it cannot be looked at.
std::optional<struct stat> StatusIn(const HeldDirectory& directory,
                                    const std::string& name);

// Whether |status| of |path| has none of the mode bits |forbidden| (022:
// writable by another account, 044: readable by one).
bool HasNoModeBits(const struct stat& status, const std::string& path,
                   mode_t forbidden);

// Reads the regular file |name| of |directory| of a trusted account,
// opened without following a link or waiting on a FIFO; its |status|.
// Nothing when it cannot be.
std::optional<std::string> ReadFileIn(const HeldDirectory& directory,
                                      const std::string& name,
                                      struct stat* status);

// Writes |content| as the file |name| of |directory| with exactly |mode|:
// made exclusively as NAME.new (a leftover of this account's of that name
// removed first), synced, and renamed over NAME. False with |why| set when
// it could not be.
bool ReplaceFileIn(const HeldDirectory& directory, const std::string& name,
                   const std::string& content, mode_t mode, std::string* why);

// Removes the file |name| of |directory| when it is this account's.
void RemoveFileIn(const HeldDirectory& directory, const std::string& name);

}  // namespace qumo::serve

#endif  // QUMO_STANDIN_SERVE_SAFE_FILES_H_
