// What a web API plug-in hands its host: the method table. The host finds
// the table through the exported C function GetAPITable and reads its
// entries directly, so the layout of APITableEntry is part of the interface.
#ifndef QUMO_PLATFORM_WEBAPI_MODULE_H_
#define QUMO_PLATFORM_WEBAPI_MODULE_H_

#include <stdint.h>

namespace QUMO {
class APIRequest;
class APIResponse;
}  // namespace QUMO

// Serves one request; both objects belong to the host.
typedef void (*APIHandler)(QUMO::APIRequest* request,
                           QUMO::APIResponse* response);

struct APITableEntry {
  const char* api;
  int32_t version;
  const char* method;
  APIHandler handler;
};

// The name under which a plug-in exports its table function.
#define QUMO_API_TABLE_SYMBOL "GetAPITable"

// A plug-in's table function: the address of its first entry. The table
// ends with an entry whose four fields are all zero; it belongs to the
// plug-in and lives as long as the plug-in is loaded.
typedef const APITableEntry* (*GetAPITableFunc)(void);

#endif  // QUMO_PLATFORM_WEBAPI_MODULE_H_
