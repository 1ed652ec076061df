// The error codes that the host program itself answers: the one list of
// them. They stay below 1000 so that they never collide with a plug-in's
// own codes. docs/http-api.md and docs/openapi.yaml list the same codes (a
// test compares them), so a new code is one line here and a row in each.
#ifndef QUMO_STANDIN_HOST_PROGRAM_HOST_CODES_H_
#define QUMO_STANDIN_HOST_PROGRAM_HOST_CODES_H_

// X(NAME, CODE): every host code, in order.
#define QUMO_HOST_CODES(X)                                               \
  /* api, version or method absent or malformed */                       \
  X(kMissingRoutingField, 101)                                           \
  /* no entry has that api */                                            \
  X(kNoSuchApi, 102)                                                     \
  /* the api has no method of that name */                               \
  X(kNoSuchMethod, 103)                                                  \
  /* the api and method exist, not that version */                       \
  X(kVersionNotSupported, 104)                                           \
  /* the handler ended with an exception */                              \
  X(kHandlerRaised, 105)                                                 \
  /* the handler returned without an answer */                           \
  X(kNoAnswer, 106)                                                      \
  /* the plug-in cannot be loaded or has no table */                     \
  X(kModuleUnusable, 107)                                                \
  /* bad argument, bad encoding, bad CGI input */                        \
  X(kUnreadableRequest, 108)                                             \
  /* the CGI body exceeds the host's bound */                            \
  X(kRequestTooLarge, 109)                                               \
  /* no turn for a bounded request came free */                          \
  X(kBusy, 110)                                                          \
  /* a change sent by another HTTP method than POST: HTTP status 405 */  \
  X(kChangeNotByPost, 111)                                               \
  /* a change sent by POST without the intent header: HTTP status 403 */ \
  X(kChangeWithoutIntent, 112)                                           \
  /* a bounded request passed its memory budget */                       \
  X(kOverMemoryBudget, 113)

namespace qumo::webapi {

#define QUMO_HOST_CODE_ENUMERATOR(name, code) name = code,
enum HostCode { QUMO_HOST_CODES(QUMO_HOST_CODE_ENUMERATOR) };
#undef QUMO_HOST_CODE_ENUMERATOR

#define QUMO_HOST_CODE_VALUE(name, code) code,
constexpr int kHostCodes[] = {QUMO_HOST_CODES(QUMO_HOST_CODE_VALUE)};
#undef QUMO_HOST_CODE_VALUE

}  // namespace qumo::webapi

#endif  // QUMO_STANDIN_HOST_PROGRAM_HOST_CODES_H_
