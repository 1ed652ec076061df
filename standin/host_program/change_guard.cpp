/*
 * Checks a CGI request's HTTP method first and its intent header second, and answers the first
 * failure with a host code and a text for it.
 */
#include "change_guard.h"

#include <algorithm>

#include "host_codes.h"

namespace qumo::webapi {

const char kIntentHeader[] = "X-Qumo-Intent";
const char kIntentValue[] = "change";

std::string AllowedVerbs(const MethodDescription& method) {
  std::string allowed;
  for (const std::string& verb : method.verbs) {
    allowed += (allowed.empty() ? "" : ", ") + verb;
  }
  return allowed;
}

int ChangeRefusal(const MethodDescription& method, const Route& route,
                  const CgiEnvironment& env, std::string* error) {
  // The match is case-sensitive: "post" is not "POST".
  if (std::find(method.verbs.begin(), method.verbs.end(), env.request_method) ==
      method.verbs.end()) {
    *error =
        route.method + " sent by " +
        (env.request_method.empty() ? "no HTTP method" : env.request_method) +
        ", not by " + AllowedVerbs(method);
    return kChangeNotByPost;
  }
  // Methods that change nothing need no header; for the others "Change" or an empty value is
  // refused.
  if (method.changes && env.intent != kIntentValue) {
    *error = route.method + " sent without the header " + kIntentHeader + ": " +
             kIntentValue;
    return kChangeWithoutIntent;
  }
  return 0;
}

}  // namespace qumo::webapi
