// Marks the functions that the system services library exports; the
// library is built with hidden visibility, so nothing else leaves it.
#ifndef QUMO_APPLIANCE_SYSTEM_EXPORT_H_
#define QUMO_APPLIANCE_SYSTEM_EXPORT_H_

#define QUMO_EXPORT extern "C" __attribute__((visibility("default")))

#endif  // QUMO_APPLIANCE_SYSTEM_EXPORT_H_
