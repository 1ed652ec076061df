// The directories the stand-in keeps its files in, reached so that no other
// account can redirect what a process (root's above all) does in them: the
// files library's walk and checks (files.h), with what they refuse recorded
// in the error state.
//
// A process trusts root and its own real user, no one else; one that keeps
// root in its saved ids (the host, which lowers its real ids to the web
// API's account) trusts root alone. The state root
// and every directory on the way to it from "/" must belong to one of them,
// and none may be writable by another account, except a sticky directory
// such as /tmp on the way (whose entries only their owners can rename). A
// symbolic link on the way is followed only when no other account could
// have made or changed it. Inside the root, every directory belongs to the
// root's account and no other account may write it; none is reached
// through a link. Whatever breaks these rules is refused, with nothing
// made or changed, and a system-log line says what and why.
#ifndef QUMO_STANDIN_SYSTEM_DIRECTORIES_H_
#define QUMO_STANDIN_SYSTEM_DIRECTORIES_H_

#include <sys/types.h>

#include <string>

#include "files.h"

namespace qumo::system {

// An open, checked directory (files.h); closed when it goes.
using Directory = files::Directory;

enum class DirectoryOpen { kOpened, kAbsent, kFailed };

// Whether this process trusts files of |uid|: root's, and its real user's
// unless it keeps root in its saved ids.
bool IsTrustedAccount(uid_t uid);

// Opens the state root, checked as above. With |create| a missing root and
// missing directories above it are made (0755). kAbsent when it is missing
// and not to be made; kFailed with the error state set: QUMO_ERR_UNSAFE
// when refused, QUMO_ERR_IO when it cannot be opened or made.
DirectoryOpen OpenStateRoot(bool create, Directory* root);

// Opens the directory |relative| of the state root (such as "tmp" or
// "var/log/qumolog"; "" is the root itself), every level checked. With
// |create|, missing levels are made, the last with exactly |mode|, those
// above it 0755. kAbsent and kFailed as for OpenStateRoot.
DirectoryOpen OpenRootDirectory(const std::string& relative, mode_t mode,
                                bool create, Directory* directory);

// Splits the appliance path |appliance_path| ("/var/log/qumolog/drlog.db")
// into the directory inside the state root ("var/log/qumolog") and the
// last name ("drlog.db"). False (error state set) for a path without a
// last name or with a ".." component.
bool SplitAppliancePath(const char* appliance_path, std::string* directory,
                        std::string* name);

}  // namespace qumo::system

#endif  // QUMO_STANDIN_SYSTEM_DIRECTORIES_H_
