// Temporary files whose names carry the process that made them, so that
// what a killed process left behind can be told from what a live one is
// using, without any record another account could forge.
//
// A temporary file of PREFIX is named PREFIX.PID.START.XXXXXX: the maker's
// process id, its start time (clock ticks after boot, from /proc) and six
// random characters. A process id alone could have been reused; with the
// start time a live process is never taken for a gone one. Every process
// that uses a state root must see the others in its /proc (one pid
// namespace).
#ifndef QUMO_STANDIN_SYSTEM_LEFTOVER_FILES_H_
#define QUMO_STANDIN_SYSTEM_LEFTOVER_FILES_H_

#include <sys/types.h>

#include <string>

#include "directories.h"

namespace qumo::system {

// Creates a new empty file PREFIX.PID.START.XXXXXX in |directory|,
// exclusively, with exactly |mode|, and puts its name into |*name|. The
// open descriptor, or -1 (error state set).
int CreateTemporaryFile(const Directory& directory, const std::string& prefix,
                        mode_t mode, std::string* name);

// Removes every entry of |directory| but a directory whose name carries a
// maker that is gone (no process has its id, or the one that has it
// started at another time), by its name: a link goes, never what it names.
// Names that carry no maker, or a live one, are kept. The number removed.
int RemoveLeftoversOfGoneMakers(const Directory& directory);

}  // namespace qumo::system

#endif  // QUMO_STANDIN_SYSTEM_LEFTOVER_FILES_H_
