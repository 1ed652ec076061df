// The privileged section around calls into the log store and the retention
// library: the effective group and then user id are raised to 0 on entry and
// put back on leave. Real and saved ids are never changed. Every successful
// change to id 0 and every failure is logged under LOG_AUTH.
#ifndef QUMO_BASE_PRIVILEGED_SECTION_H_
#define QUMO_BASE_PRIVILEGED_SECTION_H_

#include <sys/types.h>

#include "base/syslog_line.h"

namespace dr {

// The effective ids found on entry.
struct EffectiveIds {
  uid_t euid;
  gid_t egid;
};

// Saves the effective ids and raises them, group first. Leaves errno at 0
// when every needed call succeeded, at EPERM when one failed; never stops
// the caller. |file| and |line| name the statement for the log lines.
EffectiveIds ENTERCriticalSection(const char* file, int line);

// Puts the ids saved by ENTERCriticalSection back; the same errno rule.
void LEAVECriticalSection(const EffectiveIds& saved, const char* file,
                          int line);

// One section, kept in the handler's frame: entered when it is made, left
// by Leave at the end of the body, or, on any other way out of the body (an
// exception, an early return), when it goes. Either way the ids are put back
// exactly once.
class PrivilegedSection {
 public:
  PrivilegedSection(const char* file, int line)
      : saved_(ENTERCriticalSection(file, line)), file_(file), line_(line) {}
  PrivilegedSection(const PrivilegedSection&) = delete;
  PrivilegedSection& operator=(const PrivilegedSection&) = delete;
  // The leave lines then name the statement that entered.
  ~PrivilegedSection() {
    if (!left_) LEAVECriticalSection(saved_, file_, line_);
  }

  // Leaves now; the lines name |line| of the section's file.
  void Leave(int line) {
    if (left_) return;
    left_ = true;
    LEAVECriticalSection(saved_, file_, line);
  }

 private:
  const EffectiveIds saved_;
  const char* const file_;
  const int line_;
  bool left_ = false;
};

}  // namespace dr

// Enters a section named |name| here, and leaves it here.
#define DR_PRIVILEGED_SECTION(name) \
  ::dr::PrivilegedSection name(DR_SOURCE_FILE, __LINE__)
#define DR_LEAVE_PRIVILEGED(name) (name).Leave(__LINE__)

#endif  // QUMO_BASE_PRIVILEGED_SECTION_H_
