/*
 * Switches a process running with effective uid 0 to a service account, in the order supplementary
 * groups, effective gid, effective uid. Any other process is left as it is and counts as success.
 * The real and saved ids are not changed.
 */
#include "privileges.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace qumo_webapi {

namespace {

const char kDefaultAccount[] = "nobody";

std::string CallFailed(const std::string& call) {
  return call + " failed: " + strerror(errno);
}

}  // namespace

std::string ServiceAccountName() {
  const char* name = getenv("QUMO_WEBAPI_USER");
  return name != nullptr && *name != '\0' ? name : kDefaultAccount;
}

bool LowerPrivileges(std::string* error) {
  if (geteuid() != 0) return true;
  const std::string account = ServiceAccountName();
  // getpwnam returns null both for an unknown account and for a failed lookup; a non-zero errno
  // afterwards marks the latter.
  errno = 0;
  const passwd* entry = getpwnam(account.c_str());
  if (entry == nullptr) {
    *error = "cannot lower privileges: no account named \"" + account + "\"" +
             (errno != 0 ? std::string(" (") + strerror(errno) + ")" : "");
    return false;
  }
  // The entry lies in static storage that later lookups may overwrite, so the ids are copied out.
  const uid_t uid = entry->pw_uid;
  const gid_t gid = entry->pw_gid;
  if (uid == 0) {
    *error = "cannot lower privileges: account \"" + account + "\" is root";
    return false;
  }
  const std::string ids = " for account \"" + account + "\" (uid " +
                          std::to_string(uid) + ", gid " +
                          std::to_string(gid) + ")";
  // The groups can only be changed while the effective uid is still 0.
  if (setgroups(1, &gid) != 0) {
    *error = "cannot lower privileges: " + CallFailed("setgroups") + ids;
    return false;
  }
  // An argument of -1 leaves that id unchanged. The group goes before the user, because without
  // effective uid 0 the process may no longer choose any gid.
  if (setresgid(static_cast<gid_t>(-1), gid, static_cast<gid_t>(-1)) != 0) {
    *error = "cannot lower privileges: " + CallFailed("setresgid") + ids;
    return false;
  }
  if (setresuid(static_cast<uid_t>(-1), uid, static_cast<uid_t>(-1)) != 0) {
    *error = "cannot lower privileges: " + CallFailed("setresuid") + ids;
    return false;
  }
  // Reads the ids back, so success is reported only when both are in effect.
  if (geteuid() != uid || getegid() != gid) {
    *error = "cannot lower privileges: the effective ids did not change" + ids;
    return false;
  }
  return true;
}

}  // namespace qumo_webapi
