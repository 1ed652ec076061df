// Files of key=value lines: the appliance's configuration files.
#ifndef QUMO_APPLIANCE_SYSTEM_KEY_VALUE_FILE_H_
#define QUMO_APPLIANCE_SYSTEM_KEY_VALUE_FILE_H_

#include <string>

namespace qumo_system {

enum class KeyValueRead { kFound, kAbsent, kUnreadable };

// Reads the value of the first line "KEY=VALUE" whose KEY equals |key|
// exactly: everything after the first '=' up to the end of the line, a
// trailing CR dropped. Touches no error state, so that callers that never
// fail can use it.
KeyValueRead ReadKeyValue(const std::string& path, const std::string& key,
                          std::string* value);

}  // namespace qumo_system

#endif  // QUMO_APPLIANCE_SYSTEM_KEY_VALUE_FILE_H_
