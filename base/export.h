// Marks the symbols that the plug-in exports (module/exports.map names
// them); everything else is hidden.
#ifndef QUMO_BASE_EXPORT_H_
#define QUMO_BASE_EXPORT_H_

#define DR_EXPORT __attribute__((visibility("default")))

#endif  // QUMO_BASE_EXPORT_H_
