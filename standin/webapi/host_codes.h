// The error codes that the host program itself answers. They stay below
// 1000 so that they never collide with a plug-in's own codes.
#ifndef QUMO_APPLIANCE_WEBAPI_HOST_CODES_H_
#define QUMO_APPLIANCE_WEBAPI_HOST_CODES_H_

namespace qumo_webapi {

enum HostCode {
  kMissingRoutingField = 101,   // api, version or method absent or malformed
  kNoSuchApi = 102,             // no entry has that api
  kNoSuchMethod = 103,          // the api has no method of that name
  kVersionNotSupported = 104,   // the api and method exist, not that version
  kHandlerRaised = 105,         // the handler ended with an exception
  kNoAnswer = 106,              // the handler returned without an answer
  kModuleUnusable = 107,        // the plug-in cannot be loaded or has no table
  kUnreadableRequest = 108,     // bad argument, bad encoding, bad CGI input
  kRequestTooLarge = 109,       // the CGI body exceeds the host's bound
  kBusy = 110,                  // no turn for a bounded request came free
  kOverMemoryBudget = 113,      // a bounded request passed its memory budget
};

}  // namespace qumo_webapi

#endif  // QUMO_APPLIANCE_WEBAPI_HOST_CODES_H_
