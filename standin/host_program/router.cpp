/*
 * Finds the table entry for a request in two steps. RouteOf checks the routing fields and converts
 * the version to a number, then FindEntry compares that route with the table and reports either
 * the entry or how far the match got.
 */
#include "router.h"

#include "decimal.h"
#include "host_codes.h"

namespace qumo::webapi {

bool ParseVersion(const std::string& text, int32_t* version) {
  // Leading zeros may make the text long; only the value is bounded.
  return qumo::common::ParseDecimal(text, version);
}

bool RouteOf(const Request& request, Route* route, std::string* error) {
  if (!request.api || request.api->empty()) {
    *error = "the request names no api";
    return false;
  }
  if (!request.method || request.method->empty()) {
    *error = "the request names no method";
    return false;
  }
  if (!request.version) {
    *error = "the request names no version";
    return false;
  }
  if (!ParseVersion(*request.version, &route->version)) {
    *error = "version \"" + *request.version + "\" is not a decimal integer";
    return false;
  }
  route->api = *request.api;
  route->method = *request.method;
  return true;
}

RouteMatch FindEntry(const APITableEntry* table, const Route& route) {
  bool api_found = false;
  bool method_found = false;
  for (const APITableEntry* entry = table; entry->api != nullptr; ++entry) {
    // Skipped before api_found is set, so an api whose entries all lack a method or handler counts
    // as absent.
    if (entry->method == nullptr || entry->handler == nullptr) continue;
    if (route.api != entry->api) continue;
    api_found = true;
    if (route.method != entry->method) continue;
    // Set only under a matching api; the same method name under another api still yields
    // kNoSuchMethod.
    method_found = true;
    if (entry->version == route.version) return {entry, 0};
  }
  if (!api_found) return {nullptr, kNoSuchApi};
  if (!method_found) return {nullptr, kNoSuchMethod};
  return {nullptr, kVersionNotSupported};
}

}  // namespace qumo::webapi
