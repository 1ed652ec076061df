/*
 * Passes the acting account on to child processes through the environment, taking its name from
 * the web server or from the process's real uid.
 */
#include "acting_user.h"

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "account_name.h"

namespace qumo::webapi {

namespace {

constexpr char kActingUser[] = "QUMO_ACTING_USER";
constexpr char kUnauthenticated[] = "anonymous";

}  // namespace

void PublishActingUser(bool cgi) {
  std::string user;
  if (cgi) {
    const char* remote = getenv("REMOTE_USER");
    // An empty REMOTE_USER counts as none.
    user = remote != nullptr && *remote != '\0' ? remote : kUnauthenticated;
  } else {
    user = qumo::common::AccountName(getuid());
  }
  setenv(kActingUser, user.c_str(), 1);
}

}  // namespace qumo::webapi
