/*
 * Puts the requester's name into the process environment for later code and child processes:
 * REMOTE_USER under CGI, otherwise the account of the real uid.
 */
#include "acting_user.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace qumo_webapi {

namespace {

constexpr char kActingUser[] = "QUMO_ACTING_USER";
constexpr char kUnauthenticated[] = "anonymous";

std::string InvokingAccount() {
  const uid_t uid = getuid();
  std::vector<char> buffer(16384);
  passwd entry;
  passwd* found = nullptr;
  // A uid without an account entry also returns 0, but leaves found null.
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_name[0] != '\0') {
    return found->pw_name;
  }
  return "uid " + std::to_string(uid);
}

}  // namespace

void PublishActingUser(bool cgi) {
  std::string user;
  if (cgi) {
    const char* remote = getenv("REMOTE_USER");
    user = remote != nullptr && *remote != '\0' ? remote : kUnauthenticated;
  } else {
    user = InvokingAccount();
  }
  // The 1 makes this replace a value inherited from the parent process.
  setenv(kActingUser, user.c_str(), 1);
}

}  // namespace qumo_webapi
