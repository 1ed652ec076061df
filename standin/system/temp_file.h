// Temporary files: fresh names for callers, and whole-file replacement.
#ifndef QUMO_STANDIN_SYSTEM_TEMP_FILE_H_
#define QUMO_STANDIN_SYSTEM_TEMP_FILE_H_

#include <sys/types.h>

#include <string>

#include "directories.h"

namespace qumo::system {

// Replaces the file |name| of |directory| by one holding |content| with
// mode |mode|: written to a temporary file beside it (NAME.new.PID.START.
// XXXXXX), synced and renamed over it, so a reader sees the old file or the
// new one, never a part. What a killed replacement left beside it goes
// first. False (error state set, |name| unchanged) on failure.
bool ReplaceFile(const Directory& directory, const std::string& name,
                 const std::string& content, mode_t mode);

}  // namespace qumo::system

#endif  // QUMO_STANDIN_SYSTEM_TEMP_FILE_H_
