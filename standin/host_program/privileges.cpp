#include "privileges.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

namespace qumo::webapi {

namespace {

const char kDefaultAccount[] = "qumo-webapi";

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
  errno = 0;
  const passwd* entry = getpwnam(account.c_str());
  if (entry == nullptr) {
    *error = "cannot lower privileges: no account named \"" + account + "\"" +
             (errno != 0 ? std::string(" (") + strerror(errno) + ")" : "");
    if (account == kDefaultAccount) {
      *error +=
          "; the package qumo-standin makes it, as does scripts/serve run as "
          "root";
    }
    return false;
  }
  const uid_t uid = entry->pw_uid;
  const gid_t gid = entry->pw_gid;
  if (uid == 0) {
    *error = "cannot lower privileges: account \"" + account + "\" is root";
    return false;
  }
  const std::string ids = " for account \"" + account + "\" (uid " +
                          std::to_string(uid) + ", gid " + std::to_string(gid) +
                          ")";
  // The groups can only be changed while the effective uid is still 0.
  if (setgroups(1, &gid) != 0) {
    *error = "cannot lower privileges: " + CallFailed("setgroups") + ids;
    return false;
  }
  // Real and effective ids alike: root stays only in the saved ids, for
  // the privileged section to raise the effective ones from.
  if (setresgid(gid, gid, static_cast<gid_t>(-1)) != 0) {
    *error = "cannot lower privileges: " + CallFailed("setresgid") + ids;
    return false;
  }
  if (setresuid(uid, uid, static_cast<uid_t>(-1)) != 0) {
    *error = "cannot lower privileges: " + CallFailed("setresuid") + ids;
    return false;
  }
  if (geteuid() != uid || getuid() != uid || getegid() != gid ||
      getgid() != gid) {
    *error = "cannot lower privileges: the ids did not change" + ids;
    return false;
  }
  return true;
}

void RunWithSavedRootIds(const std::function<void()>& work) {
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  getresuid(&ruid, &euid, &suid);
  getresgid(&rgid, &egid, &sgid);
  const bool lowered = euid != 0 && suid == 0;
  // Should raising fail, the work does what the lowered ids allow.
  if (lowered &&
      setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1)) == 0 &&
      setresgid(static_cast<gid_t>(-1), 0, static_cast<gid_t>(-1)) != 0) {
    syslog(LOG_WARNING, "cannot raise the gid: %m");
  }
  work();
  if (!lowered) return;
  // The gid goes back while the uid is still 0, which may change it.
  const bool restored =
      setresgid(static_cast<gid_t>(-1), egid, static_cast<gid_t>(-1)) == 0 &&
      setresuid(static_cast<uid_t>(-1), euid, static_cast<uid_t>(-1)) == 0;
  if (!restored || geteuid() != euid) {
    // Serving on with root ids is not an option.
    syslog(LOG_ERR, "cannot lower the ids again: %m");
    _exit(1);
  }
}

}  // namespace qumo::webapi
