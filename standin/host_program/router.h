// Choosing the plug-in's table entry for a request.
#ifndef QUMO_STANDIN_HOST_PROGRAM_ROUTER_H_
#define QUMO_STANDIN_HOST_PROGRAM_ROUTER_H_

#include <stdint.h>

#include <string>

#include "param_decoding.h"
#include "webapi_module.h"

namespace qumo::webapi {

struct Route {
  std::string api;
  int32_t version = 0;
  std::string method;
};

// A decimal integer that fits 32 bits: an optional '-' and digits only.
bool ParseVersion(const std::string& text, int32_t* version);

// The route of |request|; false with |error| set when a routing field is
// absent, empty or (version) not a decimal integer.
bool RouteOf(const Request& request, Route* route, std::string* error);

struct RouteMatch {
  const APITableEntry* entry;  // null when nothing matched
  int code;                    // the host code then, else 0
};

// The entry whose api and method equal the route's byte for byte and whose
// version equals the route's. Otherwise the code says how close the table
// came: no such api, no such method of the api, or not that version. The
// walk ends at the first entry whose api is null; entries without a method
// or a handler never match.
RouteMatch FindEntry(const APITableEntry* table, const Route& route);

}  // namespace qumo::webapi

#endif  // QUMO_STANDIN_HOST_PROGRAM_ROUTER_H_
