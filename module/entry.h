// The module's method table, the one entry point its host looks up.
#ifndef QUMO_MODULE_ENTRY_H_
#define QUMO_MODULE_ENTRY_H_

#include "base/export.h"
#include "webapi_module.h"

enum { kAPITableSize = 8 };

extern "C" {
// The seven method entries, then an all-zero terminator.
DR_EXPORT extern const APITableEntry gTable[kAPITableSize];

// The address of gTable's first entry; the same on every call.
DR_EXPORT const APITableEntry* GetAPITable(void);
}

#endif  // QUMO_MODULE_ENTRY_H_
