// Creating the directories the stand-in keeps its files in.
#ifndef QUMO_APPLIANCE_SYSTEM_DIRECTORIES_H_
#define QUMO_APPLIANCE_SYSTEM_DIRECTORIES_H_

#include <sys/types.h>

#include <string>

namespace qumo_system {

// Makes |directory| and any missing parent. Parents it creates get 0755;
// |directory| itself, when created here, gets |mode| exactly (whatever the
// umask), since unprivileged readers and writers depend on it. False (error
// state QUMO_ERR_IO) when a directory cannot be made.
bool MakeDirectories(const std::string& directory, mode_t mode = 0755);

// The directory part of |path| ("." when it has none).
std::string ParentDirectory(const std::string& path);

}  // namespace qumo_system

#endif  // QUMO_APPLIANCE_SYSTEM_DIRECTORIES_H_
