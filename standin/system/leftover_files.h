// Temporary files that remember the process that made them, so that what a
// killed process left behind can be told from what a live one is using.
//
// Beside a file DIR/NAME, the file DIR/.creators/NAME holds "PID START":
// the creator's process id and its start time (clock ticks after boot,
// from /proc). A process id alone could have been reused; with the start
// time a live process is never taken for a gone one. Every process that
// uses a state root must see the others in its /proc (one pid namespace).
#ifndef QUMO_APPLIANCE_SYSTEM_LEFTOVER_FILES_H_
#define QUMO_APPLIANCE_SYSTEM_LEFTOVER_FILES_H_

#include <string>

namespace qumo_system {

// Records this process as the creator of |file|, which it has just made.
// False when that cannot be recorded (the file is then never removed as a
// leftover).
bool RecordCreator(const std::string& file);

// Forgets the creator of |file|, once the creator itself removed it.
void ForgetCreator(const std::string& file);

// Removes each regular file in |directory| whose creator is recorded and
// gone (no process has its id, or the one that has it started at another
// time), and every record whose file is gone. A file without a record, or
// whose creator cannot be told, is kept. Returns the number of files
// removed.
int RemoveFilesOfGoneCreators(const std::string& directory);

}  // namespace qumo_system

#endif  // QUMO_APPLIANCE_SYSTEM_LEFTOVER_FILES_H_
