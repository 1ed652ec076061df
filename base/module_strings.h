// The module's one global object: the localized texts of the sections
// "common", "log" and "tree". Only the log export shows texts, and it is
// handed them by its handler.
#ifndef QUMO_BASE_MODULE_STRINGS_H_
#define QUMO_BASE_MODULE_STRINGS_H_

#include "webapi_host.h"

namespace dr {

// Built on the first call, so that only a request that shows texts reads
// the strings file; destroyed when the module is unloaded.
const StringBundle& ModuleStrings();

}  // namespace dr

#endif  // QUMO_BASE_MODULE_STRINGS_H_
