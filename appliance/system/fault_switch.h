// The fault switch: QUMO_FAIL names the stand-in functions that are to fail
// at once, so that callers can drive their failure paths.
#ifndef QUMO_APPLIANCE_SYSTEM_FAULT_SWITCH_H_
#define QUMO_APPLIANCE_SYSTEM_FAULT_SWITCH_H_

namespace qumo_system {

// True when |function| is listed in QUMO_FAIL (read now, a comma-separated
// list of names); records QUMO_ERR_FAULT_INJECTED at |file|:|line| then.
bool FaultInjected(const char* function, const char* file, int line);

}  // namespace qumo_system

// Used first thing in a switchable function, before it changes anything.
#define QUMO_FAULT_INJECTED() \
  ::qumo_system::FaultInjected(__func__, __FILE__, __LINE__)

#endif  // QUMO_APPLIANCE_SYSTEM_FAULT_SWITCH_H_
