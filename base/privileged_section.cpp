/*
 * Raises the effective group and user ids to 0 and later restores them, logging to syslog on the
 * way. ENTERCriticalSection returns the ids it found, and LEAVECriticalSection compares them with
 * the current ones to decide what to change. Neither returns a status: errno is 0 after success
 * and EPERM after a failure, which ends the function at once.
 */
#include "base/privileged_section.h"

#include <errno.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

namespace dr {
namespace {

enum { kErrorTextSize = 1024 };

const char kGroupCall[] = "resgid";
const char kUserCall[] = "resuid";

void LogRaised(const char* file, int line, const char* call) {
  syslog(LOG_AUTH | LOG_INFO, "%s:%d WARNING: set%s(%d, %d, %d)", file, line,
         call, -1, 0, -1);
}

// Logs a failed set call with the system's text for the errno it left, then
// the failure of the whole step, and leaves errno at EPERM.
void LogFailed(const char* file, int line, const char* call, int target,
               const char* step) {
  char text[kErrorTextSize];
  memset(text, 0, sizeof(text));
  // This is the GNU strerror_r, which may return a constant text and leave the buffer unused, so
  // its result is printed and not the buffer.
  const char* message = strerror_r(errno, text, sizeof(text));
  syslog(LOG_AUTH | LOG_ERR, "%s:%d ERROR: set%s(%d, %d, %d) [%s]", file, line,
         call, -1, target, -1, message);
  errno = EPERM;
  syslog(LOG_AUTH | LOG_ERR, "%s:%d ERROR: %s", file, line, step);
  // syslog may itself change errno.
  errno = EPERM;
}

bool SetEffectiveGroup(gid_t gid) {
  return setresgid(static_cast<gid_t>(-1), gid, static_cast<gid_t>(-1)) == 0;
}

bool SetEffectiveUser(uid_t uid) {
  return setresuid(static_cast<uid_t>(-1), uid, static_cast<uid_t>(-1)) == 0;
}

const char kEnterStep[] = "ENTERCriticalSection";
const char kLeaveStep[] = "LEAVECriticalSection";

}  // namespace

EffectiveIds ENTERCriticalSection(const char* file, int line) {
  const EffectiveIds saved{geteuid(), getegid()};
  if (saved.egid != 0) {
    if (!SetEffectiveGroup(0)) {
      LogFailed(file, line, kGroupCall, 0, kEnterStep);
      // The saved ids are returned after a failure too, so that leaving can undo whatever part was
      // raised.
      return saved;
    }
    LogRaised(file, line, kGroupCall);
  }
  if (saved.euid != 0) {
    if (!SetEffectiveUser(0)) {
      LogFailed(file, line, kUserCall, 0, kEnterStep);
      return saved;
    }
    LogRaised(file, line, kUserCall);
  }
  errno = 0;
  return saved;
}

void LEAVECriticalSection(const EffectiveIds& saved, const char* file,
                          int line) {
  const uid_t current_euid = geteuid();
  const gid_t current_egid = getegid();
  // Determined before any change, since raising the user below would hide the difference. With
  // 1000/1000 saved and 0/0 current, the calls are user 0, group 1000, user 1000.
  const bool user_changed = saved.euid != current_euid;
  // Changing the group back needs root, so the user is raised first.
  if (user_changed) {
    if (!SetEffectiveUser(0)) {
      LogFailed(file, line, kUserCall, 0, kLeaveStep);
      return;
    }
    LogRaised(file, line, kUserCall);
  }
  if (saved.egid != current_egid) {
    if (!SetEffectiveGroup(saved.egid)) {
      LogFailed(file, line, kGroupCall, static_cast<int>(saved.egid),
                kLeaveStep);
      return;
    }
    // Only a change to id 0 is logged; going back to an ordinary id succeeds silently.
    if (saved.egid == 0) LogRaised(file, line, kGroupCall);
  }
  // The user comes last, because dropping uid 0 earlier would take away the right to restore the
  // group.
  if (user_changed) {
    if (!SetEffectiveUser(saved.euid)) {
      LogFailed(file, line, kUserCall, static_cast<int>(saved.euid),
                kLeaveStep);
      return;
    }
    if (saved.euid == 0) LogRaised(file, line, kUserCall);
  }
  errno = 0;
}

}  // namespace dr
