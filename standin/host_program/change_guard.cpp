#include "change_guard.h"

#include "host_codes.h"

namespace qumo::webapi {

const char kIntentHeader[] = "X-Qumo-Intent";
const char kIntentValue[] = "change";

namespace {

struct ChangingMethod {
  const char* api;
  const char* method;
};

constexpr ChangingMethod kChangingMethods[] = {
    {"QUMO.DisasterRecovery.Log", "clear"},
    {"QUMO.DisasterRecovery.Retention", "set"},
    {"QUMO.DisasterRecovery.Retention", "set_timezone"},
};

}  // namespace

bool IsChangingRoute(const Route& route) {
  for (const ChangingMethod& changing : kChangingMethods) {
    if (route.api == changing.api && route.method == changing.method) {
      return true;
    }
  }
  return false;
}

int ChangeRefusal(const Route& route, const CgiEnvironment& env,
                  std::string* error) {
  if (!IsChangingRoute(route)) return 0;
  if (env.request_method != "POST") {
    *error =
        route.method + " sent by " +
        (env.request_method.empty() ? "no HTTP method" : env.request_method) +
        ", not by POST";
    return kChangeNotByPost;
  }
  if (env.intent != kIntentValue) {
    *error = route.method + " sent without the header " + kIntentHeader + ": " +
             kIntentValue;
    return kChangeWithoutIntent;
  }
  return 0;
}

}  // namespace qumo::webapi
