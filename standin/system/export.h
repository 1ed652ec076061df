// Marks the functions that the system services library exports; the
// library is built with hidden visibility, so nothing else leaves it.
#ifndef QUMO_STANDIN_SYSTEM_EXPORT_H_
#define QUMO_STANDIN_SYSTEM_EXPORT_H_

#define QUMO_EXPORT extern "C" __attribute__((visibility("default")))

#endif  // QUMO_STANDIN_SYSTEM_EXPORT_H_
