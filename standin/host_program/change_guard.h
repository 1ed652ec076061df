// A CGI request is taken only by an HTTP method its method's description
// names, and a change only when it was meant: sent by POST, and carrying a
// request header that no form, link or image of another site can make a
// browser send (a page that sets it through a script is held to a CORS
// preflight, which the server never grants).
#ifndef QUMO_STANDIN_HOST_PROGRAM_CHANGE_GUARD_H_
#define QUMO_STANDIN_HOST_PROGRAM_CHANGE_GUARD_H_

#include <string>

#include "method_description.h"
#include "request_source.h"
#include "router.h"

namespace qumo::webapi {

// The header a change must carry, and its one value.
extern const char kIntentHeader[];
extern const char kIntentValue[];

// 0 when the CGI request |env| of |route|, described by |method|, may be
// served; otherwise kChangeNotByPost (an HTTP method the description does
// not name) or kChangeWithoutIntent (a change without the intent header),
// with |error| set.
int ChangeRefusal(const MethodDescription& method, const Route& route,
                  const CgiEnvironment& env, std::string* error);

// The value of the Allow header that answers kChangeNotByPost: the
// description's HTTP methods, as "GET, POST".
std::string AllowedVerbs(const MethodDescription& method);

}  // namespace qumo::webapi

#endif  // QUMO_STANDIN_HOST_PROGRAM_CHANGE_GUARD_H_
