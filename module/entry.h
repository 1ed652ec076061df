// The module's method table and its one global object.
#ifndef QUMO_MODULE_ENTRY_H_
#define QUMO_MODULE_ENTRY_H_

#include "module/export.h"
#include "webapi_host.h"
#include "webapi_module.h"

enum { kAPITableSize = 8 };

extern "C" {
// The seven method entries, then an all-zero terminator.
DR_EXPORT extern const APITableEntry gTable[kAPITableSize];

// The address of gTable's first entry; the same on every call.
DR_EXPORT const APITableEntry* GetAPITable(void);
}

// The module's one global object: the localized texts of the sections
// "common", "log" and "tree", built on the first call; read only by the log
// export.
const StringBundle& ModuleStrings();

#endif  // QUMO_MODULE_ENTRY_H_
