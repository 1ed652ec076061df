// Where the stand-in keeps everything: the state root, and the appliance
// paths that resolve inside it.
#ifndef QUMO_STANDIN_SYSTEM_STATE_ROOT_H_
#define QUMO_STANDIN_SYSTEM_STATE_ROOT_H_

#include <stddef.h>

#include <string>

namespace qumo::system {

// The state root as the environment names it now; never cached, so that a
// caller may switch QUMO_ROOT between calls.
std::string StateRoot();

// |appliance_path| relative to the state root: without its leading
// slashes. False (error state set) for a null or empty path or one with a
// ".." component.
bool ApplianceRelativePath(const char* appliance_path, std::string* relative);

// The file inside the state root that |appliance_path| names, a name only:
// what stands there is checked where it is used (directories.h). False
// (error state set) as for ApplianceRelativePath.
bool ResolveAppliancePath(const char* appliance_path, std::string* path);

// Copies |text| with its terminator into |buffer| of |size| bytes. False
// (error state QUMO_ERR_NO_ROOM, buffer untouched) when it does not fit.
bool CopyOut(const std::string& text, char* buffer, size_t size);

}  // namespace qumo::system

#endif  // QUMO_STANDIN_SYSTEM_STATE_ROOT_H_
