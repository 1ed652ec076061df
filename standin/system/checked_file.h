// Opening and removing files so that no other account can redirect it: a
// file is opened without following a link and without waiting on a FIFO,
// and kept only when it is a regular file of the expected account (with no
// second name, when it is to be written); a file is removed by its name in
// a directory held open, and only when it is what the caller expects. The
// checks are the files library's (files.h); what it refuses is recorded
// here in the error state, with its system-log line.
#ifndef QUMO_STANDIN_SYSTEM_CHECKED_FILE_H_
#define QUMO_STANDIN_SYSTEM_CHECKED_FILE_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "directories.h"

namespace qumo::system {

enum class FileUse { kRead, kWrite };

// Whether |status| (of |path|, for messages) is a file to use: a regular
// file (no link, no FIFO) of |owner|, and for kWrite one with a single name
// (a second name would be a file elsewhere, which writing would change).
// False, refused (error state QUMO_ERR_UNSAFE), otherwise.
bool UsableFile(const struct stat& status, const std::string& path, uid_t owner,
                FileUse use);

// UsableFile for the file open at |fd|.
bool CheckOpenedFile(int fd, const std::string& path, uid_t owner, FileUse use);

// Opens the existing file |name| of |directory| with |flags| (O_RDONLY,
// O_WRONLY or O_RDWR, O_CREAT and O_TRUNC not allowed), checked as above
// for the directory's owner and in blocking mode once checked. -1 with the
// error state set on failure; errno ENOENT, the error state untouched,
// when there is no such file.
int OpenFileIn(const Directory& directory, const std::string& name, int flags);

// As OpenFileIn for the file |path| of the caller's choosing, which must be
// this process's own (its effective user's); a missing file records
// QUMO_ERR_IO.
int OpenOwnFile(const char* path, int flags);

// Removes |path| when it is a regular file of this process's effective
// user (and, with |expected|, that very file), by its name in its
// directory, never through a link in its place.
void RemoveOwnFile(const char* path, const struct stat* expected);

}  // namespace qumo::system

#endif  // QUMO_STANDIN_SYSTEM_CHECKED_FILE_H_
