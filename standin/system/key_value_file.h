// Files of key=value lines: the appliance's configuration files.
#ifndef QUMO_STANDIN_SYSTEM_KEY_VALUE_FILE_H_
#define QUMO_STANDIN_SYSTEM_KEY_VALUE_FILE_H_

#include <string>

namespace qumo::system {

enum class KeyValueRead { kFound, kAbsent, kUnreadable };

// Reads from the appliance file |appliance_file| (a checked regular file
// of the state root, see checked_file.h) the value of the first line
// "KEY=VALUE" whose KEY equals |key| exactly: everything after the first
// '=' up to the end of the line, a trailing CR dropped. kUnreadable records
// the error state (QUMO_ERR_UNSAFE for a file or directory refused,
// QUMO_ERR_IO otherwise, a missing file included).
KeyValueRead ReadKeyValue(const char* appliance_file, const std::string& key,
                          std::string* value);

}  // namespace qumo::system

#endif  // QUMO_STANDIN_SYSTEM_KEY_VALUE_FILE_H_
