// The requests that change the appliance's state are taken only when they
// were meant: sent by POST, and carrying a request header that no form,
// link or image of another site can make a browser send (a page that sets
// it through a script is held to a CORS preflight, which the server never
// grants).
#ifndef QUMO_STANDIN_HOST_PROGRAM_CHANGE_GUARD_H_
#define QUMO_STANDIN_HOST_PROGRAM_CHANGE_GUARD_H_

#include <string>

#include "request_source.h"
#include "router.h"

namespace qumo::webapi {

// The header a change must carry, and its one value.
extern const char kIntentHeader[];
extern const char kIntentValue[];

// Whether |route| names a method that changes state: the log's clear, the
// retention policy's set and set_timezone, whatever the version.
bool IsChangingRoute(const Route& route);

// 0 when the CGI request |env| of |route| may be served; otherwise
// kChangeNotByPost (an HTTP method other than POST) or kChangeWithoutIntent
// (a POST without the intent header), with |error| set.
int ChangeRefusal(const Route& route, const CgiEnvironment& env,
                  std::string* error);

}  // namespace qumo::webapi

#endif  // QUMO_STANDIN_HOST_PROGRAM_CHANGE_GUARD_H_
