// The privileged section around calls into the log store and the retention
// library: the effective group and then user id are raised to 0 on entry and
// put back on leave. Real and saved ids are never changed. Every successful
// change to id 0 and every failure is logged under LOG_AUTH.
#ifndef QUMO_MODULE_PRIVILEGED_SECTION_H_
#define QUMO_MODULE_PRIVILEGED_SECTION_H_

#include <sys/types.h>

#include "module/source_file.h"

// The effective ids found on entry, kept in the caller's frame.
struct PrivilegedSection {
  uid_t euid;
  gid_t egid;
};

// Saves the effective ids and raises them, group first. Leaves errno at 0
// when every needed call succeeded, at EPERM when one failed; never stops
// the caller. |file| and |line| name the statement for the log lines.
PrivilegedSection ENTERCriticalSection(const char* file, int line);

// Puts the ids saved by ENTERCriticalSection back; the same errno rule.
void LEAVECriticalSection(const PrivilegedSection& saved, const char* file,
                          int line);

#define DR_ENTER_PRIVILEGED() ENTERCriticalSection(DR_SOURCE_FILE, __LINE__)
#define DR_LEAVE_PRIVILEGED(saved) \
  LEAVECriticalSection((saved), DR_SOURCE_FILE, __LINE__)

#endif  // QUMO_MODULE_PRIVILEGED_SECTION_H_
