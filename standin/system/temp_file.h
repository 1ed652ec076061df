// Temporary files: fresh names for callers, and whole-file replacement.
#ifndef QUMO_APPLIANCE_SYSTEM_TEMP_FILE_H_
#define QUMO_APPLIANCE_SYSTEM_TEMP_FILE_H_

#include <sys/types.h>

#include <string>

namespace qumo_system {

// Replaces |path| by a file holding |content| with mode |mode|: written to
// a temporary file beside it, synced and renamed over it, so a reader sees
// the old file or the new one, never a part. False (error state set, |path|
// unchanged) on failure.
bool ReplaceFile(const std::string& path, const std::string& content,
                 mode_t mode);

}  // namespace qumo_system

#endif  // QUMO_APPLIANCE_SYSTEM_TEMP_FILE_H_
