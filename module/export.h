// Marks the symbols that the plug-in exports; everything else is hidden.
#ifndef QUMO_MODULE_EXPORT_H_
#define QUMO_MODULE_EXPORT_H_

#define DR_EXPORT __attribute__((visibility("default")))

#endif  // QUMO_MODULE_EXPORT_H_
